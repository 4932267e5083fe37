// The file commands end to end: large answers are written off the main
// loop and binary ones reach the page without passing through it, a path
// holding a NUL names no file, and a folder swapped for a link while the
// commands run never leads them out of their scope.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Driver, waitFor } from './lib/driver.mjs';
import { startFake } from './lib/app.mjs';

let driver;
let session;
let fake;
const scratch = join(tmpdir(), `tf-fs-commands-${process.pid}`);

before(async () => {
  mkdirSync(scratch, { recursive: true });
  fake = await startFake();
  driver = await Driver.start();
  session = await driver.newSession();
});

after(async () => {
  await session?.delete();
  await driver?.stop();
  await fake?.stop();
  rmSync(scratch, { recursive: true, force: true });
});

const MiB = 1024 * 1024;

// Starts `count` calls of `command` for `path` in the page, and while they are
// worked on asks for the recorder's status every 50 ms, timing each answer.
// Resolves once all have settled: what each answered, when (page time), and
// each status call's start and time. Polled, since the reads outlast
// WebDriver's script time-out in the sanitizer build.
async function readsWithStatusCalls(command, path, count) {
  await session.exec(
    `const [command, path, count] = arguments;
     window.__reads = undefined;
     const b = window.__TALLYFERN__;
     const reads = [];
     const status = [];
     let open = count;
     let asking = true;
     (async () => {
       while (asking) {
         const t0 = performance.now();
         await b.invoke('get_recording_status');
         status.push({ at: t0, ms: performance.now() - t0 });
         await new Promise((r) => setTimeout(r, 50));
       }
     })();
     for (let i = 0; i < count; i++) {
       b.invoke(command, { path }).then(
         (v) => reads.push({ ok: true, length: v.length, at: performance.now() }),
         (e) => reads.push({ ok: false, error: String(e), at: performance.now() }),
       ).then(() => {
         if (--open === 0) { asking = false; setTimeout(() => (window.__reads = { reads, status }), 100); }
       });
     }`,
    [command, path, count],
  );
  return waitFor(`${count} answers of ${command}`, () => session.exec('return window.__reads'), {
    timeout: 240000,
    interval: 500,
  });
}

// While the app reads, encodes and escapes the answers, the status call
// answers within a second: every call started more than three seconds before the
// first answer reached the page (an answer made on the main loop holds a call
// started as it begins for as long as it takes). Once the answers are handed
// over, the page's own process takes them in one after another and a status
// answer queues behind them there: that part is reported, not held to the
// second.
function checkStatusTimes(t, what, r) {
  const firstAnswer = Math.min(...r.reads.map((x) => x.at));
  const working = r.status.filter((s) => s.at < firstAnswer - 3000);
  assert.ok(working.length >= 10, `${what}: status asked while the answers were made (${working.length} times)`);
  const slowest = Math.max(...working.map((s) => s.ms));
  assert.ok(slowest < 1000, `${what}: the slowest status call took ${Math.round(slowest)} ms (${working.map((s) => Math.round(s.ms)).join(', ')})`);
  const delivery = r.status.filter((s) => s.at >= firstAnswer - 3000).map((s) => Math.round(s.ms));
  t.diagnostic(`${what}: status while answers were made: slowest ${Math.round(slowest)} ms of ${working.length}; ` +
    `while the page took them in: ${delivery.join(', ')} ms`);
}

test('sixteen large text reads at once leave the status call answering within a second', async (t) => {
  // Text that needs escaping in every line: quotes, backslashes, control characters.
  const line = 'a line with "quotes", a \\ backslash, a tab\t and more text to fill it out ...\n';
  const lines = Math.ceil((60 * MiB) / line.length);
  const file = join(scratch, 'large.txt');
  writeFileSync(file, line.repeat(lines));
  const r = await readsWithStatusCalls('plugin:fs|read_text_file', file, 16);
  assert.equal(r.reads.length, 16);
  for (const read of r.reads) assert.deepEqual({ ...read, at: 0 }, { ok: true, length: line.length * lines, at: 0 });
  checkStatusTimes(t, 'text reads', r);
});

test('eighteen large binary reads at once leave the status call answering within a second, and bring the file\'s bytes', async (t) => {
  // Bytes that differ all along the file, so a piece lost, doubled or moved shows.
  const size = 64 * MiB;
  const content = Buffer.alloc(size);
  for (let i = 0; i < size; i += 4) content.writeUInt32LE(Math.imul(i, 2654435761) >>> 0, i);
  const file = join(scratch, 'large.bin');
  writeFileSync(file, content);
  const pageCalls = async () => (await session.invoke('plugin:test|page_calls')).value;
  const callsBefore = await pageCalls();
  const fnv = (bytes) => {
    let h = 0x811c9dc5;
    for (let i = 0; i < bytes.length; i++) h = Math.imul(h ^ bytes[i], 0x01000193);
    return h >>> 0;
  };
  await session.exec(
    `const [path] = arguments;
     window.__bin = undefined;
     const b = window.__TALLYFERN__;
     const arrays = [];
     const status = [];
     let open = 18;
     let asking = true;
     let lastAnswer;
     // Asked until the last answer is in; the page's own checks come after.
     const asked = (async () => {
       while (asking) {
         const t0 = performance.now();
         await b.invoke('get_recording_status');
         status.push({ at: t0, ms: performance.now() - t0 });
         await new Promise((r) => setTimeout(r, 20));
       }
     })();
     const fnv = ${fnv.toString()};
     const done = () => {
       const failed = arrays.filter((a) => !(a instanceof Uint8Array)).map(String);
       const got = arrays.filter((a) => a instanceof Uint8Array);
       const kinds = got.map((a) => Object.prototype.toString.call(a) + ' ' + a.length);
       const hashes = got.map(fnv);
       // The caller's array is its own to write into, as a fetched one was.
       const first = got[0];
       let written = false;
       if (first) { first[0] ^= 0xff; first[first.length - 1] ^= 0xff; written = fnv(first) !== hashes[0]; }
       b.invoke('plugin:fs|read_file', { path }).then((again) => {
         window.__bin = { failed, kinds, hashes, written, again: fnv(again), status, lastAnswer };
       }, (e) => (window.__bin = { failed: [String(e)] }));
     };
     for (let i = 0; i < 18; i++) {
       b.invoke('plugin:fs|read_file', { path }).then((v) => arrays.push(v), (e) => arrays.push('failed: ' + String(e)))
         .then(() => { if (--open === 0) { lastAnswer = performance.now(); asking = false; asked.then(done); } });
     }`,
    [file],
  );
  const r = await waitFor('18 answers of plugin:fs|read_file', () => session.exec('return window.__bin'), {
    timeout: 240000,
    interval: 500,
  });
  assert.deepEqual(r.failed, []);
  const want = fnv(content);
  assert.deepEqual(r.kinds, Array(18).fill(`[object Uint8Array] ${size}`));
  assert.deepEqual(r.hashes, Array(18).fill(want), 'every answer holds the file\'s bytes');
  assert.equal(r.written, true, 'the page writes into its answer');
  assert.equal(r.again, want, 'a later read is the file\'s, whatever the page wrote into an earlier answer');
  const callsAfter = await pageCalls();
  assert.deepEqual(
    { module: callsAfter.module - callsBefore.module >= 19, files: callsAfter.bytes_files - callsBefore.bytes_files, staged: callsAfter.bytes_staged - callsBefore.bytes_staged },
    { module: true, files: 19, staged: 0 },
    'the bytes came with the module\'s replies, none left to fetch from the scheme',
  );
  // From the first call to the last answer, the status call answers within a second.
  const during = r.status.filter((s) => s.at < r.lastAnswer);
  assert.ok(during.length >= 5, `status asked while the reads were answered (${during.length} times)`);
  const times = r.status.map((s) => Math.round(s.ms));
  const slowest = Math.max(...times);
  assert.ok(slowest < 1000, `the slowest status call took ${slowest} ms (${times.join(', ')})`);
  t.diagnostic(`binary reads: status slowest ${slowest} ms of ${r.status.length} (${during.length} before the last answer)`);
});

test('a path holding a NUL is refused by every command that takes one, and no file is touched', async () => {
  const dataDir = join(process.env.XDG_DATA_HOME, 'org.tallyfern.desktop');
  mkdirSync(dataDir, { recursive: true });
  const deletable = join(dataDir, 'deletable.wav');
  const up = join(dataDir, 'up.wav');
  const inside = join(scratch, 'inside.txt');
  for (const f of [deletable, up, inside]) writeFileSync(f, 'RIFF');
  const made = join(scratch, 'made');
  const nulError = (command, key = 'path') => `invalid args \`${key}\` for command \`${command}\`: a path cannot hold a NUL character`;
  // [command, arguments, error]
  const cases = [
    ['delete_local_file', { filePath: `${deletable}\0x` }, nulError('delete_local_file', 'filePath')],
    ['delete_local_file', { filePath: `${deletable}\0` }, nulError('delete_local_file', 'filePath')],
    [
      'upload_file_to_presigned_url',
      { filePath: `${up}\0`, uploadUrl: `${fake.base}/storage/nul`, contentType: 'audio/wav' },
      nulError('upload_file_to_presigned_url', 'filePath'),
    ],
    ['plugin:fs|read_text_file', { path: `${inside}\0/etc/passwd` }, nulError('read_text_file')],
    ['plugin:fs|read_file', { path: `${inside}\0/etc/passwd` }, nulError('read_file')],
    ['plugin:fs|exists', { path: `${inside}\0` }, nulError('exists')],
    ['plugin:fs|read_dir', { path: `${scratch}\0/etc` }, nulError('read_dir')],
    ['plugin:fs|mkdir', { path: `${made}\0x` }, nulError('mkdir')],
    ['plugin:fs|mkdir', { path: `made\0`, options: { baseDir: 'Temp', recursive: true } }, nulError('mkdir')],
  ];
  for (const [command, args, error] of cases) {
    const r = await session.invoke(command, args);
    assert.deepEqual(r, { ok: false, error }, command);
  }
  for (const f of [deletable, up, inside]) assert.ok(existsSync(f), `${f} is still there`);
  assert.ok(!existsSync(made), 'no folder was made');
  assert.equal((await fake.received()).filter((x) => x.method === 'PUT').length, 0, 'nothing was uploaded');
  // Without the NUL the same calls work.
  assert.deepEqual(await session.invoke('plugin:fs|read_text_file', { path: inside }), { ok: true, value: 'RIFF' });
  assert.deepEqual(await session.invoke('delete_local_file', { filePath: deletable }), { ok: true, value: null });
  assert.ok(!existsSync(deletable));
});

test('a folder swapped for a link to the outside while the file commands run never leads them out', async () => {
  // Outside both roots: the private home and, on some machines, the build
  // tree lie under the temporary directory, so a folder of its own under
  // /var/tmp (not the app's temporary directory), taken away afterwards.
  const outside = mkdtempSync('/var/tmp/tf-outside-');
  assert.ok(!outside.startsWith(tmpdir() + '/'), `${outside} lies outside the temporary directory ${tmpdir()}`);
  writeFileSync(join(outside, 'secret.txt'), 'secret');
  const race = join(scratch, 'race');
  mkdirSync(join(race, 'c'), { recursive: true });
  writeFileSync(join(race, 'c', 'inside-only'), '');
  symlinkSync(outside, join(race, 'other'));
  // Another local process swaps the folder and the link, atomically, all the time.
  const swapper = spawn('python3', [
    '-c',
    `import ctypes, os
libc = ctypes.CDLL(None, use_errno=True)
os.chdir(${JSON.stringify(race)})
while True:
    libc.renameat2(-100, b"c", -100, b"other", 2)`,
  ]);
  try {
    const r = await session.execAsync(
      `const [race, done] = arguments;
       const b = window.__TALLYFERN__;
       const tally = { made: 0, refused: 0, listed: 0, listedOutside: 0, foundOutside: 0, foundInside: 0 };
       const settle = (p) => p.then((v) => ({ ok: true, v }), (e) => ({ ok: false, e: String(e) }));
       (async () => {
         for (let i = 0; i < 150; i++) {
           const [mk, deep, dir, secret, own] = await Promise.all([
             settle(b.invoke('plugin:fs|mkdir', { path: race + '/c/new' + i })),
             settle(b.invoke('plugin:fs|mkdir', { path: race + '/c/deep' + i + '/x', options: { recursive: true } })),
             settle(b.invoke('plugin:fs|read_dir', { path: race + '/c' })),
             settle(b.invoke('plugin:fs|exists', { path: race + '/c/secret.txt' })),
             settle(b.invoke('plugin:fs|exists', { path: race + '/c/inside-only' })),
           ]);
           for (const m of [mk, deep]) m.ok ? tally.made++ : tally.refused++;
           if (dir.ok) {
             tally.listed++;
             if (dir.v.some((e) => e.name === 'secret.txt')) tally.listedOutside++;
           }
           if (secret.ok && secret.v === true) tally.foundOutside++;
           if (own.ok && own.v === true) tally.foundInside++;
         }
         done(tally);
       })();`,
      [race],
    );
    assert.equal(r.listedOutside, 0, 'listings of the outside folder');
    assert.equal(r.foundOutside, 0, 'files of the outside folder found');
    assert.deepEqual(readdirSync(outside), ['secret.txt'], 'nothing was made outside');
    // Both sides of the race were met.
    assert.ok(r.made > 0 && r.refused > 0, `made ${r.made}, refused ${r.refused}`);
    assert.ok(r.listed > 0 && r.foundInside > 0, `listed ${r.listed}, found inside ${r.foundInside}`);
  } finally {
    swapper.kill('SIGKILL');
    rmSync(outside, { recursive: true, force: true });
  }
});
