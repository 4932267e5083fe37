// The page bridge end to end: answers and event payloads reach the page with
// the keys in the order the native side wrote them, and no argument can end
// the app or leave a call unsettled.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, rmSync, truncateSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { WindowFixture } from './lib/desktop.mjs';
import { Driver, appPids, waitFor } from './lib/driver.mjs';
import { closeApp, keyringToken, startFake, storeKeyringToken } from './lib/app.mjs';

let driver;
let session;
let fake;
let windows;

before(async () => {
  fake = await startFake();
  driver = await Driver.start();
  session = await driver.newSession();
});

after(async () => {
  await session?.invoke('stop_meeting_detection').catch(() => {});
  await windows?.stop();
  await session?.delete();
  await driver?.stop();
  await fake?.stop();
});

// Invokes `command` in the page and answers the value as the page's own
// JSON.stringify wrote it: the page's key order, read back in order here.
async function pageAnswer(command, args = {}) {
  const r = await session.execAsync(
    `const [c, a, done] = arguments;
     window.__TALLYFERN__.invoke(c, a).then((v) => done({ ok: true, text: JSON.stringify(v) }), (e) => done({ ok: false, error: String(e) }));`,
    [command, args],
  );
  assert.equal(r.ok, true, `${command}: ${r.error}`);
  return JSON.parse(r.text);
}

const keys = (record) => Object.keys(record);

const RECORDING_STATUS = ['is_recording', 'is_paused', 'duration_seconds', 'file_path', 'audio_level'];
const SYSTEM_AUDIO_STATUS = ['is_recording', 'duration_seconds', 'file_path', 'audio_level', 'media_type'];
const SCREEN_STATUS = ['is_recording', 'duration_seconds', 'file_path'];
const DETECTED_MEETING = ['platform', 'title', 'meeting_url'];

test('every record answer reaches the page with its keys in the written order', async () => {
  windows = new WindowFixture();
  await windows.request({ op: 'open', title: 'Zoom Meeting ID: 123 456 789', process: 'zoom' });

  const snapshot = { pid: 0, bundle_id: '', title: '', hwnd: 0, captured_at_ms: 0 };
  // [what, command, args, expected keys of the answer (or of each element)]
  const table = [
    ['paste', 'dictate_paste', { text: '', snapshot }, ['pasted', 'secure_input', 'clipboard_saved', 'latency_ms', 'error']],
    ['type', 'dictate_type_text', { text: '' }, ['typed', 'secure_input', 'skipped_self', 'error']],
    ['model status', 'dictate_model_status', {}, ['available', 'loaded', 'path', 'size_bytes']],
    ['displays', 'list_displays', {}, ['index', 'name', 'x', 'y', 'width', 'height', 'scaleFactor', 'isPrimary']],
    ['microphone status', 'get_recording_status', {}, RECORDING_STATUS],
    ['system audio status', 'get_system_audio_status', {}, SYSTEM_AUDIO_STATUS],
    ['screen status', 'get_screen_recording_status', {}, SCREEN_STATUS],
    ['agent output', 'agent_run_command', { command: 'echo', args: ['x'] }, ['stdout', 'stderr', 'code']],
  ];
  for (const [what, command, args, want] of table) {
    const answer = await pageAnswer(command, args);
    const records = Array.isArray(answer) ? answer : [answer];
    assert.ok(records.length > 0, `${what}: an answer`);
    for (const record of records) assert.deepEqual(keys(record), want, what);
  }

  // The recorders' stop results, after a short recording each.
  await pageAnswer('start_audio_recording');
  assert.deepEqual(keys(await pageAnswer('get_recording_status')), RECORDING_STATUS, 'microphone status while recording');
  assert.deepEqual(keys(await pageAnswer('stop_audio_recording')), RECORDING_STATUS, 'microphone stop');
  await pageAnswer('start_system_audio_recording', { wantVideo: null });
  assert.deepEqual(keys(await pageAnswer('get_system_audio_status')), SYSTEM_AUDIO_STATUS, 'system audio status while recording');
  assert.deepEqual(keys(await pageAnswer('stop_system_audio_recording')), SYSTEM_AUDIO_STATUS, 'system audio stop');

  // DetectedMeeting, inside a scan's answer and as the detector's event.
  const scan = await waitFor('the Zoom window in a scan', async () => {
    const s = await pageAnswer('test_meeting_detection_once');
    return s.matched && s;
  });
  assert.deepEqual(keys(scan), ['matched', 'browser_windows', 'titled_windows', 'sample_titles']);
  assert.deepEqual(keys(scan.matched), DETECTED_MEETING);
  await session.execAsync(`
    const done = arguments[0];
    window.__orderHeard = [];
    window.__TALLYFERN__.listen('meeting-detected', (e) => window.__orderHeard.push(JSON.stringify(e.payload))).then(() => done());`);
  await pageAnswer('start_meeting_detection');
  const detected = await waitFor('"meeting-detected"', async () => (await session.exec('return window.__orderHeard'))[0]);
  assert.deepEqual(keys(JSON.parse(detected)), DETECTED_MEETING, 'the event payload');
  await pageAnswer('stop_meeting_detection');
});

test('event payloads keep their key order, from the native side and from a page', async () => {
  const heard = await session.execAsync(`
    const done = arguments[0];
    const b = window.__TALLYFERN__;
    const got = {};
    Promise.all([
      b.listen('test://order', (e) => (got.page = JSON.stringify(e.payload))),
      b.listen('test://worker', (e) => (got.worker = JSON.stringify(e.payload))),
    ]).then(() => {
      b.emit('test://order', { zeta: 1, alpha: { omega: true, beta: null }, mid: [{ z: 0, a: 1 }] });
      b.invoke('plugin:test|emit_from_worker', { event: 'test://worker', payload: { z: 1, a: 2 } });
      const wait = () => (got.page && got.worker ? done(got) : setTimeout(wait, 20));
      wait();
    });`);
  const page = JSON.parse(heard.page);
  assert.deepEqual(keys(page), ['zeta', 'alpha', 'mid']);
  assert.deepEqual(keys(page.alpha), ['omega', 'beta']);
  assert.deepEqual(keys(page.mid[0]), ['z', 'a']);
  const worker = JSON.parse(heard.worker);
  assert.deepEqual(keys(worker), ['value', 'thread', 'main_thread'], 'a native record, not sorted');
  assert.deepEqual(keys(worker.value), ['z', 'a']);
});

// Runs one invoke in the page with arguments that `make` (page source)
// builds there, and measures how long it took to settle and how long the
// next call took after it.
function settle(command, make) {
  return session.execAsync(
    `const [command, done] = arguments;
     const args = (${make})();
     const b = window.__TALLYFERN__;
     const t0 = performance.now();
     const then = (r) => {
       r.ms = performance.now() - t0;
       const t1 = performance.now();
       b.invoke('get_recording_status').then(
         () => done({ ...r, nextMs: performance.now() - t1 }),
         (e) => done({ ...r, nextMs: performance.now() - t1, nextError: String(e) }));
     };
     b.invoke(command, args).then(
       (v) => then({ ok: true, summary: JSON.stringify(v).slice(0, 200) }),
       (e) => then({ ok: false, error: String(e) }));`,
    [command],
  );
}

// The same for a message posted straight to the native handler, past the
// page bridge's own checks: the native side must refuse it by itself.
function settleRaw(make) {
  return session.execAsync(
    `const done = arguments[0];
     const message = (${make})();
     const t0 = performance.now();
     const then = (r) => {
       r.ms = performance.now() - t0;
       const t1 = performance.now();
       window.__TALLYFERN__.invoke('get_recording_status').then(
         () => done({ ...r, nextMs: performance.now() - t1 }),
         (e) => done({ ...r, nextMs: performance.now() - t1, nextError: String(e) }));
     };
     window.webkit.messageHandlers.tallyfern.postMessage(message).then(
       (reply) => { const a = JSON.parse(reply); then(a.ok ? { ok: true } : { ok: false, error: String(a.error) }); },
       (e) => then({ ok: false, error: 'postMessage: ' + String(e) }));`,
  );
}

// A loaded machine can stall any single call: a case's timing counts the
// best of three tries (a refusal that takes time per key or per level would
// miss the mark every time).
async function quickest(what, run) {
  let best;
  for (let i = 0; i < 3; i++) {
    const r = await run().catch((e) => assert.fail(`${what}: ${e.message}`));
    if (!best || r.ms + r.nextMs < best.ms + best.nextMs) best = r;
    if (best.ms < 1000 && best.nextMs < 1000) break;
  }
  return best;
}

// A case's answer `r`: refused with an error matching `want` (answered when
// `want` is null), quickly, and the next call answered quickly too. A refusal
// must come within a second; an accepted case carries its whole value through
// the sanitizer build (900 kB, 20,000 keys) and gets three.
function checkSettled(what, r, want) {
  const limit = want ? 1000 : 3000;
  if (want) {
    assert.equal(r.ok, false, `${what}: refused`);
    assert.match(r.error, want, what);
    assert.ok(r.error.length < 400, `${what}: a short error text (${r.error.length} characters)`);
  } else {
    assert.equal(r.ok, true, `${what}: ${r.error}`);
  }
  assert.ok(r.ms < limit, `${what}: settled in ${Math.round(r.ms)} ms`);
  assert.equal(r.nextError, undefined, `${what}: the next call`);
  assert.ok(r.nextMs < 1000, `${what}: the next call answered in ${Math.round(r.nextMs)} ms`);
}

const nested = (levels) => `() => { let v = 1; for (let i = 0; i < ${levels}; i++) v = [v]; return { key: v }; }`;
const nestedText = (levels) => `'{"key":' + '['.repeat(${levels}) + '1' + ']'.repeat(${levels}) + '}'`;
const manyKeys = `() => { const o = {}; for (let i = 0; i < 20000; i++) o['k' + i] = i; return o; }`;

test('arguments that cannot be sent reject at once and the app answers the next call', async () => {
  // [what, command, args built in the page, expected error (null: answered)]
  const table = [
    ['a function', 'get_credential', `() => ({ key: () => 1 })`, /invalid args for command `get_credential`: a function \(at `key`\) cannot be sent/],
    ['a cycle', 'get_credential', `() => { const o = { key: 'k' }; o.self = o; return o; }`, /a cycle/],
    ['a BigInt', 'get_credential', `() => ({ key: 10n })`, /cannot be sent as JSON/],
    ['6,000 levels', 'get_credential', nested(6000), /nested deeper than 64 levels/],
    ['100,000 levels', 'get_credential', nested(100000), /nested deeper than 64 levels/],
    ['6,000 levels to an unknown command', 'no_such_command', nested(6000), /nested deeper than 64 levels/],
    ['6,000 levels in an event', 'plugin:event|emit', `() => ({ event: 'test://deep', payload: (${nested(6000)})() })`, /nested deeper than 64 levels/],
    ['a 2 MiB string', 'dictate_type_text', `() => ({ text: 'x'.repeat(2 << 20) })`, /more than 1048576 bytes of JSON/],
    ['a 10 MB string', 'dictate_type_text', `() => ({ text: 'x'.repeat(10000000) })`, /more than 1048576 bytes of JSON/],
    ['a long name', 'x'.repeat(300), `() => ({})`, /invalid command name `x{64}… \(300 characters\)`: longer than 256 characters/],
    // Within the limits: answered, and quickly.
    ['64 levels', 'plugin:event|emit', `() => { let v = 1; for (let i = 0; i < 63; i++) v = [v]; return { event: 'test://deep', payload: v }; }`, null],
    ['65 levels', 'plugin:event|emit', `() => { let v = 1; for (let i = 0; i < 64; i++) v = [v]; return { event: 'test://deep', payload: v }; }`, /nested deeper than 64 levels/],
    ['20,000 keys', 'plugin:event|emit', `() => ({ event: 'test://many', payload: (${manyKeys})() })`, null],
    ['20,000 keys and no `key`', 'get_credential', manyKeys, /missing required key key/],
    ['a 900 kB string', 'plugin:event|emit', `() => ({ event: 'test://long', payload: 'x'.repeat(900000) })`, null],
    ['a 100 kB bad value', 'dictate_test_transcribe', `() => ({ durationSecs: 'y'.repeat(100000) })`, /^invalid args `durationSecs` for command `dictate_test_transcribe`: invalid type: string "y{64}…" \(100000 bytes\), expected u64$/],
    ['a 900 kB position', 'plugin:positioner|move_window', `() => ({ position: 'x'.repeat(900000) })`, /^invalid args `position` for command `move_window`: unknown position "x{63}… \(900002 bytes\)$/],
    ['a lone surrogate', 'dictate_type_text', `() => ({ text: 'ab\\ud800' })`, /^invalid args for command `dictate_type_text`: the text is not valid Unicode at byte \d+: a lone surrogate escape$/],
  ];
  for (const [what, command, make, want] of table) {
    checkSettled(what, await quickest(what, () => settle(command, make)), want);
  }

  // Past the page bridge: the native side holds the same limits.
  const raw = [
    ['100,000 levels of JSON text', `() => ({ command: 'get_credential', args: ${nestedText(100000)} })`, /^invalid args for command `get_credential`: nested deeper than 64 levels$/],
    ['65 levels of JSON text', `() => ({ command: 'plugin:event|emit', args: '{"event":"test://deep","payload":' + (${nestedText(64)}).slice(7) })`, /nested deeper than 64 levels/],
    ['2 MiB of JSON text', `() => ({ command: 'dictate_type_text', args: JSON.stringify({ text: 'x'.repeat(2 << 20) }) })`, /^invalid args for command `dictate_type_text`: 2097163 bytes of JSON, more than the 1048576 allowed$/],
    ['20,000 keys of JSON text', `() => ({ command: 'plugin:event|emit', args: JSON.stringify({ event: 'test://many', payload: (${manyKeys})() }) })`, null],
    ['20,000 repeated keys', `() => ({ command: 'plugin:event|emit', args: '{"event":"test://many","payload":{' + Array.from({ length: 20000 }, (_, i) => '"k' + (i % 100) + '":' + i).join(',') + '}}' })`, null],
    ['bad JSON text', `() => ({ command: 'get_credential', args: '{"key": nope' + 'z'.repeat(100000) })`, /^invalid args for command `get_credential`: invalid JSON at byte \d+$/],
    ['arguments as an object', `() => ({ command: 'get_credential', args: { key: 'k' } })`, /the arguments must come as JSON text/],
    ['6,000 levels as an object', `() => { let v = 1; for (let i = 0; i < 6000; i++) v = [v]; return { command: 'get_credential', args: v }; }`, /./],
    ['no command', `() => ({ args: '{}' })`, /^invalid invoke message$/],
    ['not an object', `() => 'get_credential'`, /^invalid invoke message$/],
    ['a long name', `() => ({ command: 'y'.repeat(100000), args: '{}' })`, /^invalid command name `y{64}… \(100000 bytes\)`: longer than 256 bytes$/],
  ];
  for (const [what, make, want] of raw) {
    checkSettled(what, await quickest(what, () => settleRaw(make)), want);
  }

  // A payload of 20,000 keys reaches a listener whole and in order.
  const many = await session.execAsync(`
    const done = arguments[0];
    const b = window.__TALLYFERN__;
    b.listen('test://many-heard', (e) => { const k = Object.keys(e.payload); done({ n: k.length, first: k[0], last: k[k.length - 1], at: k.indexOf('k10000') }); })
      .then(() => { const o = {}; for (let i = 19999; i >= 0; i--) o['k' + i] = i; return b.emit('test://many-heard', o); });`);
  assert.deepEqual(many, { n: 20000, first: 'k19999', last: 'k0', at: 9999 });
});

test('a file larger than one read may answer is refused, not allocated', async () => {
  const dir = join(tmpdir(), `tf-bridge-${process.pid}`);
  mkdirSync(dir, { recursive: true });
  const huge = join(dir, 'sparse-2tb.bin');
  writeFileSync(huge, '');
  truncateSync(huge, 2 * 1024 ** 4);
  const small = join(dir, 'small.txt');
  writeFileSync(small, 'hello');
  try {
    for (const command of ['plugin:fs|read_file', 'plugin:fs|read_text_file']) {
      const r = await settle(command, `() => ({ path: ${JSON.stringify(huge)} })`);
      assert.equal(r.ok, false, command);
      assert.match(r.error, /: the file has 2199023255552 bytes, more than the \d+ that one read may answer$/, command);
      assert.ok(r.ms < 1000, `${command}: refused in ${Math.round(r.ms)} ms`);
      assert.ok(r.nextMs < 1000, `${command}: the next call in ${Math.round(r.nextMs)} ms`);
    }
    assert.equal(await pageAnswer('plugin:fs|read_text_file', { path: small }), 'hello');
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

// A line of the app's /proc/<pid>/status, in MiB.
function statusMiB(pid, key) {
  const line = readFileSync(`/proc/${pid}/status`, 'utf8').split('\n').find((l) => l.startsWith(`${key}:`));
  assert.ok(line, `${key} in /proc/${pid}/status`);
  return Number(line.split(/\s+/)[1]) / 1024;
}

// Posts plugin:fs|read_file for `path` straight to the native handler, as
// the page bridge sends it, but never fetches the answer (page source).
const postRead = `(path) => {
  const t0 = performance.now();
  return window.webkit.messageHandlers.tallyfern.postMessage({ command: 'plugin:fs|read_file', args: JSON.stringify({ path }) })
    .then((reply) => ({ ...JSON.parse(reply), ms: performance.now() - t0 }), (e) => ({ ok: false, error: 'postMessage: ' + String(e) }));
}`;

// Starts `script` (page source of a promise) and waits for what it settles
// with: a gigabyte's read can outlast WebDriver's script time-out on a
// loaded machine.
async function pageResult(what, script, args, timeout) {
  await session.exec(
    `window.__result = undefined;
     (${script})(...arguments).then((v) => (window.__result = v));`,
    args,
  );
  return waitFor(what, () => session.exec('return window.__result'), { timeout, interval: 250 });
}

test('a read the page never fetches is dropped with its memory, and one past the limit fails at once', async () => {
  const [pid] = appPids();
  assert.ok(pid, 'the app process');
  const dir = join(process.env.XDG_DATA_HOME, 'org.tallyfern.desktop');
  mkdirSync(dir, { recursive: true });
  // Sparse: nothing on disk, but a read fills the memory.
  const sparse = (name, bytes) => {
    const file = join(dir, name);
    writeFileSync(file, '');
    truncateSync(file, bytes);
    return file;
  };
  const gib = sparse('sparse-1gib.bin', 1024 ** 3);
  // Fits only once the gigabyte has gone: 256 MiB and one byte of buffer
  // beside 1 GiB and one byte would pass 1.25 GiB.
  const quarter = sparse('sparse-256mib.bin', 256 * 1024 ** 2);
  try {
    const before = statusMiB(pid, 'VmRSS');
    // A read of the same size follows the first at once.
    const r = await pageResult(
      'two reads of the gigabyte to answer',
      `(path) => { const post = ${postRead}; return post(path).then((first) => post(path).then((second) => ({ first, second }))); }`,
      [gib],
      120000,
    );
    assert.equal(r.first.ok, true, `the first read: ${r.first.error}`);
    assert.equal(typeof r.first.bytes, 'string', 'the first read waits to be fetched');
    assert.equal(r.second.ok, false, 'the second read, while the first waits');
    assert.match(
      r.second.error,
      /^cannot read .*sparse-1gib\.bin: 1073741825 bytes more would pass the 1342177280 bytes that answers waiting for the page may hold at once \(1073741825 are held now\)$/,
    );
    // Refused before its buffer: no second gigabyte at any moment, and much
    // sooner than the read that filled one.
    const peak = statusMiB(pid, 'VmHWM');
    assert.ok(peak > before + 900, `the first read filled its gigabyte (peak ${Math.round(peak)} MiB, ${Math.round(before)} before)`);
    assert.ok(peak < before + 1600, `the refused read allocated nothing (peak ${Math.round(peak)} MiB, ${Math.round(before)} before)`);
    assert.ok(r.second.ms < r.first.ms / 2, `refused in ${Math.round(r.second.ms)} ms; the read took ${Math.round(r.first.ms)} ms`);

    // Unfetched, the answer goes after a few seconds, and its memory with it.
    await waitFor(
      `the app's memory back within 100 MiB of the ${Math.round(before)} MiB before the read, within 15 s`,
      () => statusMiB(pid, 'VmRSS') < before + 100,
      { timeout: 15000, interval: 250 },
    );
    const late = await session.execAsync(
      `const [token, done] = arguments;
       fetch('/__bytes/' + encodeURIComponent(token)).then((res) => done(res.ok ? 'fetched' : 'status ' + res.status), () => done('failed'));`,
      [r.first.bytes],
    );
    assert.notEqual(late, 'fetched', 'the dropped answer is gone');
    // Its room is free again (the read is left to be dropped in its turn).
    // The room comes back just after the memory is unmapped, which on a
    // loaded machine may end a moment after the memory reads as gone.
    let again;
    for (let i = 0; i < 20; i++) {
      again = await pageResult('a read of 256 MiB to answer', postRead, [quarter], 60000);
      if (again.ok || !/would pass/.test(again.error)) break;
      await new Promise((resolve) => setTimeout(resolve, 250));
    }
    assert.equal(again.ok, true, `a read of 256 MiB once the gigabyte has gone: ${again.error}`);
  } finally {
    rmSync(gib, { force: true });
    rmSync(quarter, { force: true });
  }
});

test('sixteen stalled uploads leave the short commands and refused uploads answering', async () => {
  const dir = join(process.env.XDG_DATA_HOME, 'org.tallyfern.desktop');
  mkdirSync(dir, { recursive: true });
  const file = join(dir, 'stalled-upload.wav');
  writeFileSync(file, Buffer.alloc(1024, 1));
  // The storage takes each PUT and never answers while the test runs.
  await fake.config({ storageDelayMs: 10 * 60 * 1000 });
  await session.execAsync(
    `const [file, url, done] = arguments;
     window.__uploads = [];
     for (let i = 0; i < 16; i++) {
       window.__TALLYFERN__.invoke('upload_file_to_presigned_url', { filePath: file, uploadUrl: url + i, contentType: 'audio/wav' })
         .then(() => window.__uploads.push('done'), (e) => window.__uploads.push(String(e)));
     }
     done();`,
    [file, `${fake.base}/storage/stalled-`],
  );
  await waitFor('stalled PUTs at the storage', async () => (await fake.received()).filter((x) => x.method === 'PUT').length >= 4, {
    timeout: 20000,
  });
  const short = [
    ['plugin:fs|exists', `() => ({ path: ${JSON.stringify(file)} })`, 'true'],
    ['dictate_type_text', `() => ({ text: '' })`, '{"typed":true,"secure_input":false,"skipped_self":false,"error":null}'],
    ['plugin:fs|read_text_file', `() => ({ path: ${JSON.stringify(file)} })`, null],
  ];
  for (const [command, make, want] of short) {
    const r = await settle(command, make);
    assert.equal(r.ok, true, `${command}: ${r.error}`);
    if (want) assert.equal(r.summary, want, command);
    assert.ok(r.ms < 1000, `${command} answered in ${Math.round(r.ms)} ms while 16 uploads stall`);
  }
  // Refusals do not queue behind the stalled uploads.
  const missing = join(dir, 'no-such-upload.wav');
  const refused = [
    [missing, `${fake.base}/storage/refused`, `file does not exist: ${missing}`],
    [dir, `${fake.base}/storage/refused`, `refusing to upload ${dir}: it is not a regular file`],
    ['/proc/version', `${fake.base}/storage/refused`, 'refusing to upload /proc/version: it is not in the app\'s data directory'],
    [file, 'ftp://127.0.0.1/refused', 'refusing to upload: the upload URL must use https'],
  ];
  for (const [filePath, uploadUrl, error] of refused) {
    const r = await settle(
      'upload_file_to_presigned_url',
      `() => (${JSON.stringify({ filePath, uploadUrl, contentType: 'audio/wav' })})`,
    );
    assert.equal(r.ok, false, `${filePath} to ${uploadUrl} was not refused`);
    assert.equal(r.error, error);
    assert.ok(r.ms < 1000, `refused in ${Math.round(r.ms)} ms while 16 uploads stall`);
  }
  assert.deepEqual(await session.exec('return window.__uploads'), [], 'the uploads are still stalled');
});

test('a credential key with a NUL is refused and the sign-in token stays', async () => {
  storeKeyringToken('the-real-token');
  for (const command of ['set_credential', 'get_credential', 'delete_credential']) {
    const r = await settle(command, `() => ({ key: 'tallyfern_jwt\\u0000x', value: 'overwritten' })`);
    assert.equal(r.ok, false, command);
    assert.equal(r.error, 'Attribute username is invalid: nul byte found in provided data', command);
  }
  assert.equal(keyringToken(), 'the-real-token');
});

test('calls take the bridge module\'s road: none goes as a script message', async () => {
  const before = (await session.invoke('plugin:test|page_calls')).value;
  for (let i = 0; i < 5; i++) assert.equal((await session.invoke('check_screen_recording_permission')).value, true);
  const rejected = await session.invoke('no_such_command');
  assert.equal(rejected.ok, false);
  const after = (await session.invoke('plugin:test|page_calls')).value;
  assert.ok(after.module - before.module >= 7, `${after.module - before.module} calls by the module`);
  assert.equal(after.script - before.script, 0, 'no call went as a script message');
  // The page bridge keeps the module's entry to itself.
  assert.equal(await session.exec('return typeof window.__TALLYFERN_NATIVE__'), 'undefined');
});

test('events take the bridge module\'s road, in order, to every window or to one', async () => {
  const before = (await session.invoke('plugin:test|page_calls')).value;
  // Forty events from the page, each through the native side to every
  // window; then one for another window only and one for this window: the
  // one for this window arrives, the other never does.
  const heard = await session.execAsync(`
    const done = arguments[0];
    const b = window.__TALLYFERN__;
    const got = [];
    Promise.all([
      b.listen('test://sequence', (e) => got.push(JSON.stringify(e.payload))),
      b.listen('test://targeted', (e) => { got.push('targeted ' + JSON.stringify(e.payload)); if (e.payload.to === 'main') done(got); }),
    ]).then(() => {
      for (let i = 0; i < 40; i++) b.emit('test://sequence', { z: i, a: 'x'.repeat(i) });
      b.invoke('plugin:event|emit_to', { target: 'dictate-hud', event: 'test://targeted', payload: { to: 'dictate-hud' } });
      b.invoke('plugin:event|emit_to', { target: 'main', event: 'test://targeted', payload: { to: 'main' } });
    });`);
  const want = Array.from({ length: 40 }, (_, i) => JSON.stringify({ z: i, a: 'x'.repeat(i) }));
  assert.deepEqual(heard, [...want, 'targeted {"to":"main"}']);
  const after = (await session.invoke('plugin:test|page_calls')).value;
  // Only this page listens: it gets the forty and its targeted one; the
  // HUD's page, which listens to neither name, is sent none.
  const windows = (await session.invoke('plugin:window|get_all_windows')).value;
  assert.ok(windows.includes('main') && windows.includes('dictate-hud'), `windows: ${windows}`);
  const byModule = after.events_module - before.events_module;
  assert.ok(byModule >= 41, `${byModule} events by the module`);
  assert.ok(after.events_unheard - before.events_unheard >= 41, 'the HUD is sent neither the forty nor its targeted one');
  assert.equal(after.events_script - before.events_script, 0, 'no event went as a script');
});

test('a page is sent only the events it listens to, and a reloaded page listens to nothing of the old one', async () => {
  const counts = async () => (await session.invoke('plugin:test|page_calls')).value;
  const fromWorker = (event, value) => session.invoke('plugin:test|emit_from_worker', { event, payload: value });
  // Listens to `name` in the page and answers what it heard after `n` events
  // from workers (in no set order), each sent right after the listener was added.
  const hear = (name, n) =>
    session.execAsync(
      `const [name, n, done] = arguments;
       const b = window.__TALLYFERN__;
       const got = [];
       const unlisten = b.listen(name, (e) => { got.push(e.payload.value); if (got.length === n) unlisten.then((u) => { u(); done(got.sort()); }); });
       for (let i = 0; i < n; i++) b.invoke('plugin:test|emit_from_worker', { event: name, payload: i });`,
      [name, n],
    );
  assert.deepEqual(await hear('test://heard', 3), [0, 1, 2], 'heard from the first event on');

  // Its one listener gone, the name is no longer sent: each window leaves
  // it unsent, and nothing goes by either road.
  const before = await counts();
  await fromWorker('test://heard', 'late');
  await fromWorker('test://heard', 'later');
  const windows = (await session.invoke('plugin:window|get_all_windows')).value.length;
  const after = await waitFor('the events left unsent', async () => {
    const c = await counts();
    return c.events_unheard - before.events_unheard >= 2 * windows && c;
  });
  assert.equal(after.events_module - before.events_module, 0, 'nothing sent by the module');
  assert.equal(after.events_script - before.events_script, 0, 'nothing sent as a script');

  // A page that listens to more names than the app keeps for it gets every
  // event, as a page without the module does.
  await session.exec(`for (let i = 0; i < 1100; i++) window.__TALLYFERN__.listen('test://many-' + i, () => {});`);
  const many = await counts();
  await fromWorker('test://heard', 'past the bound');
  await waitFor('the event sent after all', async () => (await counts()).events_module - many.events_module >= 1);

  // A listener of the document before a reload does not carry over: the new
  // document is sent the name only once it listens itself (nor does the
  // bound it passed).
  await session.exec(`window.__TALLYFERN__.listen('test://reloaded', () => {});`);
  await session.exec('window.__before = true; location.reload();');
  await waitFor('the reloaded page', () =>
    session.exec('return !window.__before && !!window.__TALLYFERN__ && document.readyState === "complete"'),
  );
  const reloaded = await counts();
  await fromWorker('test://reloaded', 'old');
  await waitFor('the old document\'s name left unsent', async () => (await counts()).events_unheard - reloaded.events_unheard >= windows);
  assert.equal((await counts()).events_module - reloaded.events_module, 0, 'the reloaded page is not sent the old name');
  assert.deepEqual(await hear('test://reloaded', 2), [0, 1], 'the new document hears it once it listens');
});

test('an unchanged payload comes again as a repeat, in order, to listeners that take it as the same object', async () => {
  const counts = async () => (await session.invoke('plugin:test|page_calls')).value;
  // Emits `payloads` from the page, in order, to a listener that takes
  // repeats and, with `copying`, to one that wants a copy of each; answers
  // what each heard: the payload and whether it was the object before.
  const run = (name, payloads, copying) =>
    session.execAsync(
      `const [name, payloads, copying, done] = arguments;
       const b = window.__TALLYFERN__;
       const heard = { reusing: [], copying: [] };
       const record = (into) => { let last; return (e) => { into.push([JSON.stringify(e.payload), e.payload === last]); last = e.payload; }; };
       const ends = [b.listen(name, record(heard.reusing), { reuseUnchanged: true })];
       if (copying) ends.push(b.listen(name, record(heard.copying)));
       const finished = () => heard.reusing.length === payloads.length && (!copying || heard.copying.length === payloads.length);
       for (const p of payloads) b.emit(name, p);
       const wait = () => finished() ? Promise.all(ends).then((us) => { us.forEach((u) => u()); done(heard); }) : setTimeout(wait, 20);
       wait();`,
      [name, payloads, copying],
    );
  const A = { windows: 3, titles: ['Notes', 'Build log'] };
  const B = { windows: 4, titles: ['Notes'] };
  const sequence = [A, A, A, B, B, A];
  const texts = sequence.map((p) => JSON.stringify(p));

  let before = await counts();
  const alone = await run('test://repeating', sequence, false);
  assert.deepEqual(alone.reusing.map(([t]) => t), texts, 'every emission, in order');
  assert.deepEqual(alone.reusing.map(([, same]) => same), [false, true, true, false, true, false]);
  let after = await counts();
  assert.equal(after.events_repeated - before.events_repeated, 3, 'the unchanged three went as repeats');
  assert.ok(after.events_module - before.events_module >= 3, 'the changed three as messages');

  // A listener that wants copies beside it: every emission goes as a message
  // and each listener gets a payload of its own each time.
  before = await counts();
  const beside = await run('test://copied', sequence, true);
  assert.deepEqual(beside.copying.map(([t]) => t), texts);
  assert.deepEqual(beside.reusing.map(([t]) => t), texts);
  assert.ok(beside.copying.every(([, same]) => !same), 'a copy each time');
  after = await counts();
  assert.equal(after.events_repeated - before.events_repeated, 0, 'no repeat while a listener wants copies');

  // A reloaded page gets a repeat line of its own.
  await session.exec('window.__before = true; location.reload();');
  await waitFor('the reloaded page', () =>
    session.exec('return !window.__before && !!window.__TALLYFERN__ && document.readyState === "complete"'),
  );
  before = await counts();
  const reloaded = await run('test://repeating', [B, B, B], false);
  assert.deepEqual(reloaded.reusing, [[JSON.stringify(B), false], [JSON.stringify(B), true], [JSON.stringify(B), true]]);
  after = await counts();
  assert.equal(after.events_repeated - before.events_repeated, 2, 'repeats after the reload');
});

test('without the module (nowhere to write it) calls go as script messages and are answered alike', async () => {
  // One instance at a time: this app replaces the one of the tests above.
  await session.invoke('stop_meeting_detection').catch(() => {});
  await closeApp(session);
  session = null;
  // A file where the module's directory would go: not even root can make it.
  const place = join(process.env.XDG_RUNTIME_DIR, 'tallyfern-desktop');
  rmSync(place, { recursive: true, force: true });
  writeFileSync(place, '');
  const lone = await Driver.start({ captureStderr: true });
  let other;
  try {
    other = await lone.newSession();
    const answer = await other.invoke('check_screen_recording_permission');
    assert.deepEqual(answer, { ok: true, value: true });
    const refused = await other.invoke('no_such_command');
    assert.deepEqual(refused, { ok: false, error: 'Command no_such_command not found' });
    const heard = await other.execAsync(`
      const done = arguments[0];
      const b = window.__TALLYFERN__;
      b.listen('test://scripted', (e) => done(JSON.stringify(e.payload))).then(() => b.emit('test://scripted', { z: 1, a: [2] }));`);
    assert.equal(heard, '{"z":1,"a":[2]}', 'an event reaches the page as a script');
    const counts = (await other.invoke('plugin:test|page_calls')).value;
    assert.equal(counts.module, 0);
    assert.ok(counts.script >= 3, `${counts.script} script messages`);
    assert.equal(counts.events_module, 0);
    assert.ok(counts.events_script >= 1, `${counts.events_script} events as scripts`);
    assert.equal(lone.stderrLines(/^\[shell\] cannot create .*; page calls go as script messages$/).length, 1);
  } finally {
    await other?.delete();
    await lone.stop();
    rmSync(place, { force: true });
  }
});
