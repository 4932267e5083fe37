// Updates that must fail end to end: a build signed by another key, an
// executable whose directory cannot be written, and an offer that a newer
// build installed since has overtaken. Each shows "Update failed" and leaves
// the executable byte-identical.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, readdirSync, statSync } from 'node:fs';
import { APP, waitFor } from './lib/driver.mjs';
import { saveScreenshot } from './lib/app.mjs';
import { closeCopy } from './lib/services.mjs';
import {
  LATER_VERSION,
  NEXT_APP,
  NEXT_VERSION,
  bannerState,
  benchForTheseTests,
  checkProgressTitles,
  sha256,
  updateUntilFailed,
  watchTitles,
} from './lib/updates.mjs';

const bench = benchForTheseTests();

test('a build signed by another key fails (dark)', async () => {
  const driver = await bench.startDriver({ env: { GTK_THEME: 'Adwaita:dark' } });
  const copy = await bench.copyOfApp('dark');
  let session;
  try {
    await bench.offer('next', NEXT_APP, bench.signatures.otherKey);
    session = await bench.homeWithOffer(driver, copy.binary);
    await saveScreenshot(session, 'update-available-dark');
    checkProgressTitles(await updateUntilFailed(session, 'dark'), { withPercent: true });
    assert.equal(await sha256(copy.binary), copy.sha);
    assert.deepEqual(readdirSync(copy.dir), ['tallyfern-desktop']);
  } finally {
    await closeCopy(session, copy.binary);
    await driver.stop();
  }
});

test('an executable whose directory cannot be written stays intact; no content length shows no percentage', async () => {
  // Root may write anywhere: the app runs without the capabilities that let
  // it, so the directory's own mode (read-only) holds for it.
  const driver = await bench.startDriver({ wrapper: ['setpriv', '--bounding-set', '-dac_override,-dac_read_search,-fowner', '--'] });
  const copy = await bench.copyOfApp('read-only', 0o555);
  let session;
  try {
    await bench.offer('next', NEXT_APP, bench.signatures.good, NEXT_VERSION, { updateChunked: true });
    session = await bench.homeWithOffer(driver, copy.binary);
    await watchTitles(session);
    await bench.fake.clearReceived();
    await session.clickButton('Update now');
    await waitFor('the failure', async () => (await bannerState(session)) === 'failed', { timeout: 150000 });
    checkProgressTitles(await session.exec('return window.__titles'), { withPercent: false });
    // The whole build was downloaded and verified before the write failed.
    const downloads = (await bench.fake.received()).filter((r) => r.path === '/downloads/desktop/next');
    assert.equal(downloads.length, 1);
    assert.equal(await sha256(copy.binary), copy.sha);
    assert.deepEqual(readdirSync(copy.dir), ['tallyfern-desktop']);
  } finally {
    await closeCopy(session, copy.binary);
    await driver.stop();
    chmodSync(copy.dir, 0o755);
  }
});

test('an offer overtaken by a newer build on disk is refused, before or after its download', async () => {
  const driver = await bench.startDriver();
  const copy = await bench.copyOfApp('overtaken');
  const later = bench.buildNamed(LATER_VERSION);
  let session;
  try {
    // The download takes a few seconds; while it runs, a newer build is
    // installed from elsewhere.
    await bench.offer('next', NEXT_APP, bench.signatures.good, NEXT_VERSION, {
      updateBytesPerSecond: Math.ceil(statSync(NEXT_APP).size / 4),
    });
    session = await bench.homeWithOffer(driver, copy.binary);
    await watchTitles(session);
    await bench.fake.clearReceived();
    await session.clickButton('Update now');
    await waitFor('a percentage', () => session.exec('return /\\d+%$/.test(window.__titles.at(-1))'), { timeout: 20000 });
    await bench.installOver(copy, later);
    await waitFor('the failure', async () => (await bannerState(session)) === 'failed', { timeout: 150000 });
    const downloads = (await bench.fake.received()).filter((r) => r.path === '/downloads/desktop/next');
    assert.equal(downloads.length, 1, 'refused once downloaded, at the installation');
    assert.equal(await sha256(copy.binary), await sha256(later), 'the newer build stays');
    assert.deepEqual(readdirSync(copy.dir), ['tallyfern-desktop']);

    // What is not newer than the build on disk is not offered; a handle
    // taken before a newer build came is refused without a download.
    assert.deepEqual(await session.invoke('plugin:updater|check'), { ok: true, value: null });
    await bench.installOver(copy, APP);
    const handle = (await session.invoke('plugin:updater|check')).value;
    assert.equal(handle?.version, NEXT_VERSION);
    await bench.installOver(copy, later);
    await bench.fake.clearReceived();
    assert.deepEqual(await session.invoke('plugin:updater|download_and_install', { rid: handle.rid }), {
      ok: false,
      error: `version ${NEXT_VERSION} is not newer than the one installed`,
    });
    assert.deepEqual(await session.invoke('plugin:updater|install', { rid: handle.rid }), {
      ok: false,
      error: 'this update is no longer known; check for updates again',
    }, 'the refused handle is gone');
    assert.deepEqual((await bench.fake.received()).filter((r) => r.path.startsWith('/downloads/desktop/next')), [],
      'nothing downloaded');
    assert.equal(await sha256(copy.binary), await sha256(later));
  } finally {
    await closeCopy(session, copy.binary);
    await driver.stop();
  }
});
