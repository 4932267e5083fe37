// Meetings in the UI end to end: a Zoom-like window (owned by a process named
// "zoom") appears under openbox while a tone plays into the null sink; the
// signed-in app records it, shows it on the home screen's meeting card,
// uploads it to the fake service, and tells the desktop's notification server.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { Driver, waitFor } from './lib/driver.mjs';
import { bodyOf, callsTo, closeApp, saveScreenshot, startFake } from './lib/app.mjs';
import { play, readWav, writeTone } from './lib/audio.mjs';
import { WindowFixture, startNotificationServer } from './lib/desktop.mjs';
import { APP_DATA, dataFiles, textOf } from './lib/meetings.mjs';
import { startSignedIn } from './lib/screens.mjs';

const bob = { id: 'user-bob', email: 'bob@example.com', botAutoJoinEnabled: true };

let fake;
let driver;
let session;
let windows;
let server;
let tone;

const headline = () => textOf(session, '.meeting-headline');
const cardPhase = () => session.exec('return document.querySelector(".meeting-card")?.dataset.phase ?? null');
const calls = (method, p) => callsTo(fake, method, p);
const waitNote = (summary, count = 1, timeout = 30000) =>
  waitFor(`"${summary}" notification #${count}`, () => server.titled(summary).length >= count && server.titled(summary), { timeout });

before(async () => {
  fake = await startFake();
  server = await startNotificationServer();
  windows = new WindowFixture();
  driver = await Driver.start();
  session = await startSignedIn(driver, fake, { token: 'bob-token', user: bob });
  // The page notes every "tallyfern-recordings-changed" it sees.
  await session.exec(`window.__changed = 0; window.addEventListener('tallyfern-recordings-changed', () => window.__changed++);`);
  const toneFile = path.join(process.env.TF_DESKTOP_ROOT, 'meeting-tone.wav');
  writeTone(toneFile, { seconds: 60, channels: 2 });
  tone = play('test-sink', toneFile);
});

after(async () => {
  await tone?.stop();
  await closeApp(session).catch(() => undefined);
  await driver?.stop();
  await windows?.stop();
  await server?.stop();
  await fake?.stop();
});

test('the card watches for meetings while bob is signed in', async () => {
  const watching = /^Watching for meetings|^No browser or meeting app open/;
  await waitFor('the detector to tick', async () => watching.test(await textOf(session, '.detector-status')));
  assert.equal(await cardPhase(), 'idle');
  // Ticks that repeat the scan before reach the page as repeats, not as
  // messages through WebKit, and keep the card watching.
  const counts = async () => (await session.invoke('plugin:test|page_calls')).value;
  const before = await counts();
  await waitFor('two unchanged ticks', async () => (await counts()).events_repeated - before.events_repeated >= 2, { timeout: 15000 });
  assert.match(await textOf(session, '.detector-status'), watching);
});

test('a 12 s Zoom meeting is recorded, uploaded as a meeting and announced', async () => {
  const title = 'Zoom Meeting ID: 123 456 789';
  const zoom = await windows.open(title, 'zoom');
  const [started] = await waitNote('Recording meeting');
  const startedAt = Date.now();
  assert.deepEqual(started, { summary: 'Recording meeting', body: title });

  // The card's timer runs.
  const first = await waitFor('the recording card', async () => {
    const h = await headline();
    return /^Recording meeting \(video\) · 0:\d\d$/.test(h ?? '') && h;
  });
  await waitFor('the timer to move on', async () => (await headline()) !== first && /· 0:\d\d$/.test(await headline()), { timeout: 5000 });
  assert.equal(await textOf(session, '.meeting-title'), title);
  await saveScreenshot(session, 'home-meeting-recording-light');

  await sleep(Math.max(0, 12000 - (Date.now() - startedAt)));
  await windows.closeWindow(zoom);
  const closedAt = Date.now();
  const [recorded] = await waitNote('Meeting recorded');
  assert.deepEqual(recorded, { summary: 'Meeting recorded', body: 'Tally Fern is generating your AI summary now.' });
  // Two polls without the window (3 s apart) end the meeting.
  assert.ok(Date.now() - closedAt < 25000, 'ended within a few polls of the window closing');

  const [created] = await calls('POST', '/recordings');
  const rec = bodyOf(created);
  assert.equal(rec.title, title);
  assert.equal(rec.type, 'meeting');
  assert.equal(rec.mediaType, undefined, 'audio is created without a media type');
  assert.ok(rec.durationSeconds >= 12 && rec.durationSeconds <= 26, `length ${rec.durationSeconds} s`);
  const [presign] = await calls('POST', '/recordings/presign');
  assert.deepEqual(bodyOf(presign), { recordingId: 'rec-1', contentType: 'audio/wav' });

  const [put] = (await fake.received()).filter((r) => r.method === 'PUT' && r.path === '/storage/rec-1');
  assert.equal(put.headers['content-type'], 'audio/wav');
  assert.equal(put.headers.authorization, undefined);
  const wav = readWav(Buffer.from(put.body, 'base64'));
  assert.deepEqual([wav.format, wav.channels, wav.rate, wav.bits], [1, 2, 48000, 16]);
  assert.equal(wav.riffSize, wav.dataSize + 36);
  assert.ok(wav.seconds > rec.durationSeconds - 1.5 && wav.seconds <= rec.durationSeconds, `WAV of ${wav.seconds} s for ${rec.durationSeconds} s`);
  assert.ok(wav.rms > 0.2, `the tone is in the recording (RMS ${wav.rms})`);
  const [processing] = await calls('POST', '/processing/start');
  assert.deepEqual(bodyOf(processing), { recordingId: 'rec-1' });

  // The list is told to reload; the card is back to watching; the file stays.
  await waitFor('the recordings-changed event', async () => (await session.exec('return window.__changed')) === 1);
  await waitFor('the idle card', async () => (await cardPhase()) === 'idle');
  const kept = dataFiles();
  assert.equal(kept.length, 1);
  assert.equal(fs.statSync(path.join(APP_DATA, kept[0])).size, Buffer.from(put.body, 'base64').length);
});

test('a meeting of a few seconds is deleted and reported as too short', async () => {
  await fake.clearReceived();
  const before = dataFiles();
  const id = await windows.open('Zoom Meeting', 'zoom');
  await waitNote('Recording meeting', 2);
  const recording = await waitFor('the new file', () => dataFiles().find((f) => !before.includes(f)));
  await sleep(2000);
  await windows.closeWindow(id);
  const [short] = await waitNote('Recording too short');
  assert.match(short.body, /^Meeting lasted [4-9]s — recordings under 10s aren't saved\.$/);
  await waitFor('the short file to be deleted', () => !dataFiles().includes(recording));
  assert.deepEqual(await calls('POST', '/recordings'), []);
  assert.equal(server.titled('Meeting recorded').length, 1);
});

test('"Test capture" tells what the detector sees', async () => {
  const id = await windows.open('Zoom Meeting ID: 987 654 321', 'zoom');
  await waitNote('Recording meeting', 3);
  await session.clickButton('Test capture');
  const msg = await waitFor('the test message', () => textOf(session, '.detector-test-message p'));
  assert.equal(msg, 'Detector sees a zoom meeting: "Zoom Meeting ID: 987 654 321" — https://zoom.us/j/987654321');
  assert.equal(await session.exec('return document.querySelector(".detector-test-message").dataset.kind'), 'found');
  await session.exec('document.querySelector(".detector-test-message").click()');
  assert.equal(await textOf(session, '.detector-test-message'), null);
  // Stopped by hand from the card; the 10 s rule still applies.
  await session.clickButton('Stop & save');
  await waitNote('Recording too short', 2);
  await windows.closeWindow(id);
});

test('with auto-capture off a detected meeting gets the notetaker; a tier without bots sends none', async () => {
  await waitFor('the idle card', async () => (await cardPhase()) === 'idle');
  await session.clickButton('Auto-capture: ON');
  assert.equal(await session.exec('return localStorage.getItem("autoCaptureMeetings")'), 'false');
  await waitFor('the status line', async () => (await textOf(session, '.detector-status'))?.startsWith('Not watching for meetings'));
  await fake.clearReceived();
  await fake.config({ captureTiers: { 'https://zoom.us/j/555444333': 'zoom_rtms' } });
  const startsBefore = server.titled('Recording meeting').length;

  const first = await windows.open('Zoom Meeting ID: 111 222 333', 'zoom');
  const [sent] = await waitNote('Notetaker sent');
  assert.equal(sent.body, 'Joining: Zoom Meeting ID: 111 222 333');
  const [preview] = await calls('GET', '/capture/preview');
  assert.deepEqual(preview.query, { url: 'https://zoom.us/j/111222333' });
  const joins = await calls('POST', '/bot/join');
  assert.deepEqual(joins.map(bodyOf), [{ meetingUrl: 'https://zoom.us/j/111222333', title: 'Zoom Meeting ID: 111 222 333', source: 'desktop' }]);
  await windows.closeWindow(first);

  await windows.open('Zoom Meeting ID: 555 444 333', 'zoom');
  const [covered] = await waitNote('Tally Fern is capturing this meeting');
  assert.equal(covered.body, 'Zoom Realtime Media Streams will deliver "Zoom Meeting ID: 555 444 333" automatically — no notetaker needed.');
  assert.equal((await calls('GET', '/capture/preview')).length, 2);
  assert.equal((await calls('POST', '/bot/join')).length, 1, 'no bot for an integration tier');
  assert.equal(server.titled('Recording meeting').length, startsBefore, 'nothing recorded locally');
  assert.equal(await cardPhase(), 'idle');

  await session.clickButton('Auto-capture: OFF');
  assert.equal(await session.exec('return localStorage.getItem("autoCaptureMeetings")'), 'true');
});
