// Commands on the worker pool do not hold up the main thread's commands,
// uploads do not wait behind each other, and long typing holds only its
// own lane.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Driver, waitFor } from './lib/driver.mjs';
import { startFake } from './lib/app.mjs';
import { EntryWindow } from './lib/entry-window.mjs';

let driver;
let session;
let fake;
let entry;

before(async () => {
  fake = await startFake();
  driver = await Driver.start();
  session = await driver.newSession();
});

after(async () => {
  // The app goes first, with whatever typing it still has queued.
  await session?.delete();
  await driver?.stop();
  entry?.close();
  await fake?.stop();
});

test('a slow upload on the pool leaves main-thread commands answering at once', async () => {
  const dir = join(process.env.XDG_DATA_HOME, 'org.tallyfern.desktop');
  mkdirSync(dir, { recursive: true });
  const file = join(dir, 'slow-upload.wav');
  writeFileSync(file, Buffer.alloc(2048, 7));
  await fake.config({ storageDelayMs: 3000 });

  const r = await session.execAsync(
    `const [file, url, done] = arguments;
     const t0 = performance.now();
     const upload = window.__TALLYFERN__.invoke('upload_file_to_presigned_url', { filePath: file, uploadUrl: url, contentType: 'audio/wav' })
       .then(() => performance.now() - t0, (e) => 'upload failed: ' + e);
     const quick = window.__TALLYFERN__.invoke('get_recording_status').then(() => performance.now() - t0);
     Promise.all([upload, quick]).then(([uploadMs, quickMs]) => done({ uploadMs, quickMs }));`,
    [file, `${fake.base}/storage/slow`],
  );
  assert.equal(typeof r.uploadMs, 'number', String(r.uploadMs));
  assert.ok(r.uploadMs >= 2900, `the upload waited for the storage (${r.uploadMs} ms)`);
  assert.ok(r.quickMs < 1000, `the status answered while the upload ran (${r.quickMs} ms)`);
  const put = (await fake.received()).find((x) => x.method === 'PUT');
  assert.equal(Buffer.from(put.body, 'base64').length, 2048);
});

// One call in the page, timed from the page: its outcome and milliseconds.
function timedInvoke(command, args) {
  return session.execAsync(
    `const [command, args, done] = arguments;
     const t0 = performance.now();
     window.__TALLYFERN__.invoke(command, args).then(
       (value) => done({ ok: true, value, ms: performance.now() - t0 }),
       (error) => done({ ok: false, error: String(error), ms: performance.now() - t0 }));`,
    [command, args],
  );
}

test('with six uploads stalled, an upload to a storage that answers at once completes in a few seconds', async () => {
  const dir = join(process.env.XDG_DATA_HOME, 'org.tallyfern.desktop');
  mkdirSync(dir, { recursive: true });
  const file = join(dir, 'beside-stalled.wav');
  writeFileSync(file, Buffer.alloc(4096, 3));
  // The storage takes the stalled PUTs' bytes and never answers them while
  // the test runs; every other PUT is answered at once.
  await fake.config({ storageDelayMs: 10 * 60 * 1000, storageDelayPrefix: '/storage/stalled-' });
  try {
    await session.execAsync(
      `const [file, url, done] = arguments;
       window.__stalled = [];
       for (let i = 0; i < 6; i++)
         window.__TALLYFERN__.invoke('upload_file_to_presigned_url', { filePath: file, uploadUrl: url + i, contentType: 'audio/wav' })
           .then(() => window.__stalled.push('done'), (e) => window.__stalled.push(String(e)));
       done();`,
      [file, `${fake.base}/storage/stalled-`],
    );
    const stalledPuts = async () =>
      (await fake.received()).filter((x) => x.method === 'PUT' && x.path.startsWith('/storage/stalled-')).length;
    // All six reach the storage: none waits for another to end.
    await waitFor('six stalled PUTs at the storage', async () => (await stalledPuts()) === 6, { timeout: 20000 });

    const r = await timedInvoke('upload_file_to_presigned_url', {
      filePath: file,
      uploadUrl: `${fake.base}/storage/beside-the-stalled`,
      contentType: 'audio/wav',
    });
    assert.deepEqual({ ok: r.ok, value: r.value, error: r.error }, { ok: true, value: null, error: undefined });
    assert.ok(r.ms < 5000, `the upload completed in ${Math.round(r.ms)} ms beside six stalled ones`);
    const put = (await fake.received()).find((x) => x.method === 'PUT' && x.path === '/storage/beside-the-stalled');
    assert.equal(Buffer.from(put.body, 'base64').length, 4096);
    assert.deepEqual(await session.exec('return window.__stalled'), [], 'the six are still stalled');
  } finally {
    await fake.config({ storageDelayMs: 0, storageDelayPrefix: null });
  }
});

test('with sixteen long typings queued, they go one at a time and plugin:fs|exists answers at once', async () => {
  const dir = join(process.env.XDG_DATA_HOME, 'org.tallyfern.desktop');
  mkdirSync(dir, { recursive: true });
  const file = join(dir, 'exists-while-typing.txt');
  writeFileSync(file, 'here');
  entry = await EntryWindow.open();
  // Sixteen texts of 5,000 characters, each of its own letter: a minute of
  // typing each.
  await session.execAsync(
    `const done = arguments[0];
     window.__typed = [];
     for (let i = 0; i < 16; i++)
       window.__TALLYFERN__.invoke('dictate_type_text', { text: String.fromCharCode(97 + i).repeat(5000) })
         .then((r) => window.__typed.push(r), (e) => window.__typed.push(String(e)));
     done();`,
  );
  await waitFor('the typing to begin', async () => (await entry.request({ op: 'entry' })).entry.length > 20, {
    timeout: 20000,
  });
  for (let i = 0; i < 3; i++) {
    const r = await timedInvoke('plugin:fs|exists', { path: file });
    assert.deepEqual({ ok: r.ok, value: r.value }, { ok: true, value: true });
    assert.ok(r.ms < 1000, `plugin:fs|exists answered in ${Math.round(r.ms)} ms with sixteen typings queued`);
  }
  // One text at a time, in the order asked: only the first letter so far.
  const typed = (await entry.request({ op: 'entry' })).entry;
  assert.match(typed, /^a+$/, `the entry holds ${typed.length} characters: ${JSON.stringify(typed.slice(0, 80))}…`);
  assert.deepEqual(await session.exec('return window.__typed'), [], 'the first text is still being typed');
});
