// Dictation through the real app: the hotkey, the engine picker, the card,
// the set-up and the HUD view, with a text entry of another process, the
// private desktop's virtual microphone and the loopback fake of the live
// dictation endpoint.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { Driver, waitFor } from './lib/driver.mjs';
import { API_BASE, closeApp, saveScreenshot, startFake, storeKeyringToken, waitForGate } from './lib/app.mjs';
import { EntryWindow } from './lib/entry-window.mjs';
import { MIC_IN, loudSpan, play, samplesOf, toneAmplitude, writeTone } from './lib/audio.mjs';

const alice = { id: 'user-alice', email: 'alice@example.com', botAutoJoinEnabled: false };
const START_ERROR = 'Failed to start: Foreground capture not implemented on this platform';

// The app reads its speech model from here and streams to the fake.
const scratch = mkdtempSync(join(tmpdir(), 'tf-dictation-ui-'));
const modelPath = join(scratch, 'resources', 'ggml-base.en.bin');
process.env.TALLYFERN_RESOURCE_DIR = scratch;
process.env.TALLYFERN_API_WS = `${API_BASE.replace('http', 'ws')}/ws/dictate`;
const tonePath = join(scratch, 'tone.wav');

let fake;
let driver;
let session;
let entry;

function putModel() {
  mkdirSync(join(scratch, 'resources'), { recursive: true });
  writeFileSync(modelPath, Buffer.alloc(2048, 1));
}
const removeModel = () => rmSync(modelPath, { force: true });

// A quick tap; a hotkey held down the way a person holds it is the case of
// hotkey_hold.test.mjs.
const pressHotkey = () => execFileSync('xdotool', ['key', '--delay', '0', 'ctrl+shift+space']);

function card() {
  return session.exec(`
    const c = document.querySelector('.dictation-card');
    if (!c) return null;
    const line = c.querySelector('.dictation-card-line');
    return { state: c.dataset.state, mode: c.dataset.mode, warning: c.dataset.warning === 'true',
             title: line.querySelector('.dictation-title').textContent,
             subtitle: line.querySelector('.dictation-subtitle').textContent };`);
}

async function waitForCard(what, pred, timeout = 15000) {
  let last;
  await waitFor(what, async () => pred((last = await card())), { timeout }).catch((e) => {
    throw new Error(`${e.message} (card: ${JSON.stringify(last)})`);
  });
  return last;
}

async function clickCss(selector) {
  const found = await waitFor(`the element ${selector}`, async () => {
    const r = await driver.raw('POST', session.path('/element'), { using: 'css selector', value: selector });
    return r.status === 200 ? r.value : null;
  });
  await session.clickElement(found);
}

async function pickEngine(mode) {
  await clickCss(`.engine-picker [data-engine="${mode}"]`);
  await waitForCard(`the ${mode} engine`, (c) => c?.mode === mode);
}

const onboardingStep = () =>
  session.exec('return document.querySelector(".dictation-onboarding")?.dataset.step ?? null');

async function waitForStep(step) {
  await waitFor(`the set-up step "${step}"`, async () => (await onboardingStep()) === step);
}

const liveConnections = async () => (await fake.received()).filter((r) => r.websocket);

// The 16 kHz samples of the audio frames a live connection carried.
const streamedSamples = (conn) =>
  samplesOf(Buffer.concat(conn.websocket.frames.filter((f) => f.type === 'binary').map((f) => Buffer.from(f.base64, 'base64'))));

async function startApp(env = {}) {
  driver = await Driver.start({ env });
  session = await driver.newSession();
  await waitForGate(session, 'screen', 30000);
  await waitForCard('the dictation card', (c) => c !== null);
}

async function stopApp() {
  await closeApp(session);
  await driver.stop();
  session = null;
  driver = null;
}

// Walks the set-up to the test step, saving each step; "Run test" without a
// model shows its error there.
async function walkOnboarding(theme) {
  await waitForStep('intro');
  await saveScreenshot(session, `dictation-onboarding-intro-${theme}`);
  await session.clickButton('Get started');
  await waitForStep('microphone');
  await saveScreenshot(session, `dictation-onboarding-microphone-${theme}`);
  await session.clickButton('Open microphone prompt');
  await waitForStep('test');
  await saveScreenshot(session, `dictation-onboarding-test-${theme}`);
  await session.clickButton('Run test');
  const error = await waitFor('the test error', () =>
    session.exec('return document.querySelector(".dictation-onboarding [role=alert]")?.textContent ?? null'),
  );
  assert.equal(error, 'Speech model is missing. Please reinstall Tally Fern.');
  await saveScreenshot(session, `dictation-onboarding-test-error-${theme}`);
  await session.clickButton('Close');
  await waitForGate(session, 'screen');
}

// The HUD view drawn in the main window (its own window stays hidden here),
// at the HUD window's size, while a cloud stream brings a result.
async function hudScreenshot(theme) {
  await fake.config({
    liveDictation: { afterAuth: [{ json: { type: 'partial', text: 'Send the notes to the whole team by Friday' } }] },
  });
  await session.exec('location.hash = "#dictate-hud"; location.reload();');
  await waitFor('the HUD view', () =>
    session.exec('return !!window.__TALLYFERN__ && !!document.getElementById("dictate-hud")'),
  );
  await session.exec('Object.assign(document.getElementById("root").style, { width: "340px", height: "84px" })');
  assert.deepEqual(await session.invoke('dictate_stream_start', { token: 'alice-token' }), { ok: true, value: null });
  await waitFor('the live phase', () =>
    session.exec('const h = document.getElementById("dictate-hud"); return h.dataset.phase === "live" && h.textContent.includes("Friday")'),
  );
  // Let the timer pass a second.
  await sleep(1200);
  await saveScreenshot(session, `dictation-hud-listening-${theme}`);
  assert.deepEqual(await session.invoke('dictate_stream_stop'), { ok: true, value: null });
}

before(async () => {
  writeTone(tonePath, { freq: 1000, amplitude: 0.4, seconds: 3 });
  fake = await startFake();
  await fake.config({ users: { 'alice-token': alice } });
  storeKeyringToken('alice-token');
  putModel();
  driver = await Driver.start();
  session = await driver.newSession();
  await waitForGate(session, 'wizard', 30000);
  await session.clickButton('Skip');
  await waitForGate(session, 'screen');
});

after(async () => {
  entry?.close();
  await closeApp(session).catch(() => undefined);
  await driver?.stop();
  await fake?.stop();
  rmSync(scratch, { recursive: true, force: true });
});

test('standard engine: the start error of this platform shows on the card', async () => {
  const idle = await waitForCard('the ready card', (c) => c?.state === 'idle');
  assert.deepEqual(idle, {
    state: 'idle', mode: 'standard', warning: false,
    title: 'Dictate Anywhere ready', subtitle: 'Press Ctrl+Shift+Space anywhere',
  });
  await saveScreenshot(session, 'dictation-card-idle-light');

  pressHotkey();
  const failed = await waitForCard('the start error', (c) => c?.state === 'error');
  assert.equal(failed.title, 'Dictation error');
  assert.equal(failed.subtitle, START_ERROR);
});

test('Native engine: each press sends Super+S, and the card listens between them', async () => {
  await pickEngine('live');
  entry = await EntryWindow.open();
  await entry.clear();
  const superS = async () => (await entry.keys()).filter((k) => /^(press|release) (Super_L|s)$/.test(k));
  const once = ['press Super_L', 'press s', 'release s', 'release Super_L'];

  pressHotkey();
  const listening = await waitForCard('live listening', (c) => c?.state === 'live-listening');
  assert.equal(listening.title, 'Listening (Live)…');
  assert.equal(listening.subtitle, 'Press Ctrl+Shift+Space to stop');
  await waitFor('Super+S', async () => (await superS()).length >= 4).catch(async (e) => {
    throw new Error(`${e.message} (keys: ${JSON.stringify(await entry.keys())})`);
  });
  assert.deepEqual(await superS(), once);

  pressHotkey();
  await waitForCard('idle again', (c) => c?.state === 'idle');
  await waitFor('the second Super+S', async () => (await superS()).length >= 8);
  assert.deepEqual(await superS(), [...once, ...once]);
});

test('cloud engine: the tone streams, results are typed into the entry, the second press closes the stream', async () => {
  await pickEngine('cloud');
  await fake.clearReceived();
  await fake.config({
    liveDictation: {
      afterFrames: {
        25: [
          { json: { type: 'partial', text: 'Hel' } },
          { json: { type: 'partial', text: 'Hello wor' } },
          { json: { type: 'final', text: 'Hello world.' } },
          { json: { type: 'partial', text: 'Next' } },
        ],
      },
    },
  });
  await entry.focus();
  await entry.clear();
  pressHotkey();
  await waitForCard('cloud listening', (c) => c?.state === 'live-listening');
  // The tone once the stream runs: on a loaded machine the start can take
  // longer than a tone played with the press.
  const player = play(MIC_IN, tonePath);
  await waitFor('the typed text', async () => (await entry.entry()) === 'Hello world.Next', { timeout: 20000 }).catch(
    async (e) => {
      throw new Error(`${e.message} (entry: ${JSON.stringify(await entry.entry())})`);
    },
  );
  await saveScreenshot(session, 'dictation-card-listening-light');
  // Stop once a second of the tone has reached the service: a player that
  // never ends (its drain can hang on a loaded machine) must not hold the test.
  await waitFor(
    'a second of the tone at the service',
    async () => {
      const [conn] = await liveConnections();
      const [from, to] = loudSpan(streamedSamples(conn), 16000, 0.1);
      return to - from > 16000;
    },
    { timeout: 20000, interval: 250 },
  );
  await player.stop();

  pressHotkey();
  await waitForCard('idle after the stop', (c) => c?.state === 'idle');
  const [conn] = await waitFor('the close frame', async () => {
    const conns = await liveConnections();
    return conns.length === 1 && conns[0].websocket.frames.at(-1)?.type === 'close' && conns;
  });
  const frames = conn.websocket.frames;
  assert.deepEqual(frames[0], { type: 'text', text: '{"token":"alice-token","type":"auth"}' });
  assert.deepEqual(frames.slice(-2).map((f) => f.text ?? f.code), ['{"type":"close"}', 1000]);
  const audio = frames.slice(1, -2);
  assert.ok(audio.length > 50, `${audio.length} audio frames`);
  for (const f of audio) {
    assert.equal(f.type, 'binary');
    assert.equal(Buffer.from(f.base64, 'base64').length, 640);
  }
  const pcm = streamedSamples(conn);
  const [from, to] = loudSpan(pcm, 16000, 0.1);
  assert.ok(to - from > 8000, `no half second of the tone among ${pcm.length} samples`);
  const amp = toneAmplitude(pcm, 1000, 16000, from + 800, to - 800, 0.9);
  assert.ok(Math.abs(amp - 0.4) < 0.05, `1 kHz at ${amp}`);
  assert.ok(toneAmplitude(pcm, 3000, 16000, from + 800, to - 800) < 0.02);
  assert.equal(await entry.entry(), 'Hello world.Next');
});

test('cloud engine: the service\'s session limit shows on the card and the stream is stopped', async () => {
  await fake.clearReceived();
  await fake.config({ liveDictation: { afterAuth: [{ json: { type: 'session_limit' } }] } });
  pressHotkey();
  const ended = await waitForCard('the session-limit error', (c) => c?.state === 'error');
  assert.deepEqual([ended.title, ended.subtitle], ['Dictation error', 'Session ended at the 10-minute limit.']);
  // The stream's slot was freed: a start from the page is accepted.
  await waitFor('the stream to be stopped', async () => {
    const r = await session.invoke('dictate_stream_start', { token: 'alice-token' });
    return r.ok;
  });
  assert.deepEqual(await session.invoke('dictate_stream_stop'), { ok: true, value: null });
});

test('standard engine without a model: the card shows it and the set-up opens; then the HUD', async () => {
  await pickEngine('standard');
  removeModel();
  pressHotkey();
  await waitForGate(session, 'dictation-onboarding');
  await walkOnboarding('light');
  const missing = await card();
  assert.deepEqual(
    [missing.state, missing.warning, missing.title, missing.subtitle],
    ['permission-needed', true, 'Speech model missing', 'Click to fix'],
  );
  await saveScreenshot(session, 'dictation-card-model-missing-light');
  // A click on the card opens the set-up again, at its start.
  await clickCss('button.dictation-card-line');
  await waitForStep('intro');
  await session.clickButton('Close');
  await waitForGate(session, 'screen');

  await hudScreenshot('light');
});

test('dark theme: card idle and listening, the set-up steps and the HUD', async () => {
  entry?.close();
  entry = null;
  await stopApp();
  putModel();
  await startApp({ GTK_THEME: 'Adwaita:dark' });
  assert.equal(await session.exec('return matchMedia("(prefers-color-scheme: dark)").matches'), true);
  await waitForCard('the ready card', (c) => c?.state === 'idle' && !c.warning);
  await saveScreenshot(session, 'dictation-card-idle-dark');

  await pickEngine('live');
  pressHotkey();
  await waitForCard('live listening', (c) => c?.state === 'live-listening');
  await saveScreenshot(session, 'dictation-card-listening-dark');
  pressHotkey();
  await waitForCard('idle again', (c) => c?.state === 'idle');

  await pickEngine('standard');
  removeModel();
  pressHotkey();
  await waitForGate(session, 'dictation-onboarding');
  await walkOnboarding('dark');
  await hudScreenshot('dark');
});
