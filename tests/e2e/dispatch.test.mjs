// Commands on the worker pool do not hold up the main thread's commands.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Driver } from './lib/driver.mjs';
import { startFake } from './lib/app.mjs';

let driver;
let session;
let fake;

before(async () => {
  fake = await startFake();
  driver = await Driver.start();
  session = await driver.newSession();
});

after(async () => {
  await session?.delete();
  await driver?.stop();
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
