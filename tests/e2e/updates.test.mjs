// Updates end to end: the real app, copied to a scratch directory, finds a
// newer build on the fake feed (sent plain or gzip-coded), downloads it with
// progress, checks its minisign signature against a key pair made for the
// run and replaces itself, finishing its recordings and restarting as the
// new build; a build with one byte changed fails and leaves the executable
// as it was.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { waitFor } from './lib/driver.mjs';
import { saveScreenshot } from './lib/app.mjs';
import { assertFinished, play, readWavHeader, writeTone } from './lib/audio.mjs';
import { closeCopy, environOf, newSessionOf, pidsOf, showHome } from './lib/services.mjs';
import {
  NEXT_APP,
  NEXT_VERSION,
  TARGET,
  VERSION,
  alice,
  bannerState,
  benchForTheseTests,
  checkProgressTitles,
  sha256,
  updateUntilFailed,
  watchTitles,
} from './lib/updates.mjs';

const bench = benchForTheseTests();

// "download" with a channel, from the page: the outcome and every message,
// parsed, with its keys in the order they came.
function downloadWithProgress(session, rid) {
  return session.execAsync(
    `const [rid, done] = arguments;
     const messages = [];
     const ch = window.__TALLYFERN__.channel((m) => messages.push({ keys: Object.keys(m), m }));
     window.__TALLYFERN__.invoke('plugin:updater|download', { rid, onEvent: ch }).then(
       () => { ch.close(); done({ ok: true, messages }); }, (error) => done({ ok: false, error, messages }));`,
    [rid],
  );
}

const bytesTold = (messages) =>
  messages.filter((x) => x.m.event === 'Progress').reduce((n, x) => n + x.m.data.chunkLength, 0);

test('offers only newer versions; a changed byte fails and leaves the executable as it was; a good build installs once', async () => {
  const driver = await bench.startDriver();
  const copy = await bench.copyOfApp('light');
  let session;
  try {
    session = await newSessionOf(driver, copy.binary);
    // No downgrade, and no offer of the running version.
    for (const version of [VERSION, '1.0.5', '0.9.0', `${VERSION}-rc.1`]) {
      await bench.offer('next', NEXT_APP, bench.signatures.good, version);
      assert.deepEqual(await session.invoke('plugin:updater|check'), { ok: true, value: null }, version);
    }
    await bench.fake.config({ updateFeed: undefined });
    assert.deepEqual(await session.invoke('plugin:updater|check'), { ok: true, value: null }, 'a feed without news');

    await bench.offer('tampered', bench.tampered, bench.signatures.good);
    await bench.fake.clearReceived();
    await showHome(session, bench.fake, 'alice-token', alice);
    await waitFor('the offer', async () => (await bannerState(session)) === 'available', { timeout: 20000 });
    const feedCall = (await bench.fake.received()).find((r) => r.path === '/downloads/desktop/latest.json');
    assert.equal(feedCall.headers['user-agent'], `tallyfern-desktop/${VERSION} (${TARGET})`);
    assert.match(await session.exec('return document.getElementById("update-banner").innerText'), new RegExp(`Version ${NEXT_VERSION.replaceAll('.', '\\.')} is available`));
    await saveScreenshot(session, 'update-available-light');

    const titles = await updateUntilFailed(session, 'light');
    checkProgressTitles(titles, { withPercent: true });
    assert.equal(titles.at(-1), 'Update failed');
    assert.equal(await sha256(copy.binary), copy.sha, 'the executable is byte-identical');
    assert.deepEqual(readdirSync(copy.dir), ['tallyfern-desktop'], 'nothing written beside it');

    // Feed and build sent gzip-coded, as content delivery networks send
    // them, with the coded length: offered, and downloaded with progress
    // that counts what arrives and names no total.
    await bench.offer('next', NEXT_APP, bench.signatures.good, NEXT_VERSION, { updateBytesPerSecond: 0, updateGzip: true });
    await bench.fake.clearReceived();
    const coded = (await session.invoke('plugin:updater|check')).value;
    assert.equal(coded?.version, NEXT_VERSION);
    const codedDownload = await downloadWithProgress(session, coded.rid);
    assert.equal(codedDownload.ok, true, codedDownload.error);
    assert.deepEqual(codedDownload.messages[0].m, { event: 'Started', data: {} }, 'no total: the coded length is not what arrives');
    assert.equal(codedDownload.messages.at(-1).m.event, 'Finished');
    assert.equal(bytesTold(codedDownload.messages), statSync(NEXT_APP).size);
    const fetched = (await bench.fake.received()).filter((r) => r.path.startsWith('/downloads/desktop/'));
    assert.deepEqual(fetched.map((r) => r.path), ['/downloads/desktop/latest.json', '/downloads/desktop/next']);
    for (const r of fetched) assert.match(r.headers['accept-encoding'] ?? '', /\bgzip\b/, `${r.path} taken gzip-coded`);
    assert.equal(await sha256(copy.binary), copy.sha, 'downloaded and verified, not yet installed');

    // The good build (legacy signature), downloaded and then installed
    // through the plug-in, without the restart: the progress arrives on a
    // channel of the page, as parsed JSON with its keys in order; nothing is
    // written before "install"; the installed version is not offered again.
    // Its offer replaces the coded one, whose downloaded bytes go with it.
    await bench.offer('next', NEXT_APP, bench.signatures.legacy, NEXT_VERSION, { updateBytesPerSecond: 0 });
    const handle = (await session.invoke('plugin:updater|check')).value;
    assert.deepEqual(Object.keys(handle).sort(), ['body', 'currentVersion', 'date', 'rawJson', 'rid', 'version']);
    assert.equal(handle.currentVersion, VERSION);
    assert.equal(handle.version, NEXT_VERSION);
    assert.deepEqual(await session.invoke('plugin:updater|install', { rid: coded.rid }), {
      ok: false,
      error: 'this update is no longer known; check for updates again',
    });
    const outcome = await downloadWithProgress(session, handle.rid);
    assert.equal(outcome.ok, true, outcome.error);
    assert.equal(await sha256(copy.binary), copy.sha, 'downloaded and verified, not yet installed');
    assert.deepEqual(await session.invoke('plugin:updater|install', { rid: handle.rid }), { ok: true, value: null });
    const events = outcome.messages.map((x) => x.m.event);
    assert.equal(events[0], 'Started');
    assert.equal(events.at(-1), 'Finished');
    assert.deepEqual(outcome.messages[0].keys, ['event', 'data']);
    assert.equal(outcome.messages[0].m.data.contentLength, statSync(NEXT_APP).size);
    assert.equal(bytesTold(outcome.messages), statSync(NEXT_APP).size);
    assert.equal(await sha256(copy.binary), await sha256(NEXT_APP), 'the executable is the new build');
    assert.deepEqual(readdirSync(copy.dir), ['tallyfern-desktop']);
    assert.deepEqual(await session.invoke('plugin:updater|check'), { ok: true, value: null }, 'installed, not offered again');
  } finally {
    await closeCopy(session, copy.binary);
    await driver.stop();
  }
});

// Both recorders run while the update downloads; their files must be
// finished when the new image takes over.
const RECORDERS = [
  { start: 'start_audio_recording', target: 'mic-in', channels: 1 },
  { start: 'start_system_audio_recording', target: 'test-sink', channels: 2 },
];

for (const c of [
  { sent: 'plain', extra: {}, withPercent: true },
  { sent: 'gzip-coded', extra: { updateGzip: true }, withPercent: false },
]) {
  test(`"Update now" (${c.sent}) replaces the executable; the recordings are finished and the app restarts as the new build`, async () => {
    const driver = await bench.startDriver();
    const copy = await bench.copyOfApp(`update-${c.sent}`);
    let session;
    const players = [];
    try {
      await bench.offer('next', NEXT_APP, bench.signatures.good, NEXT_VERSION, c.extra);
      session = await bench.homeWithOffer(driver, copy.binary);
      const [pid] = pidsOf(copy.binary);
      assert.equal(environOf(pid).TALLYFERN_RESTARTED, undefined);

      const files = [];
      for (const r of RECORDERS) {
        const tone = writeTone(join(process.env.TF_DESKTOP_ROOT, `update-tone-${r.channels}.wav`), { seconds: 60, channels: r.channels });
        players.push(play(r.target, tone));
        const answer = await session.invoke(r.start);
        assert.equal(answer.ok, true, `${r.start}: ${answer.error}`);
        files.push(answer.value);
      }
      for (const file of files)
        await waitFor(`sound in ${file}`, () => readWavHeader(file).secondsOnDisk > 0.5, { timeout: 10000 });

      await watchTitles(session);
      await bench.fake.clearReceived();
      // The automation link goes down with the old image; the page's titles
      // are read as long as it lasts.
      await session.clickButton('Update now');
      let titles = [];
      await waitFor('the restarted image', async () => {
        try {
          titles = await session.exec('return window.__titles');
        } catch {
          // the old image is gone
        }
        return environOf(pid).TALLYFERN_RESTARTED === '1';
      }, { timeout: 150000 });
      checkProgressTitles(titles, { withPercent: c.withPercent });
      assert.equal(await sha256(copy.binary), await sha256(NEXT_APP), 'the executable is the new build');
      assert.deepEqual(readdirSync(copy.dir), ['tallyfern-desktop']);
      assert.deepEqual(pidsOf(copy.binary), [pid], 'the same process, a new image');
      // Finished before the old image went: sizes written, whole frames.
      for (const file of files) assert.ok(assertFinished(file).seconds > 0.5, `${file} holds what was recorded`);

      // The new image signs in from the stored token, shows home and asks the
      // feed, naming its own version; the feed's version is now its own.
      await waitFor('the new image to check the feed', async () =>
        (await bench.fake.received()).some((r) => r.path === '/downloads/desktop/latest.json' &&
          r.headers['user-agent'] === `tallyfern-desktop/${NEXT_VERSION} (${TARGET})`), { timeout: 90000 });
      assert.equal((await bench.fake.received()).filter((r) => r.path === '/downloads/desktop/next').length, 1,
        'the new image downloads nothing');
    } finally {
      for (const p of players) await p.stop();
      await closeCopy(session, copy.binary);
      await driver.stop();
    }
  });
}
