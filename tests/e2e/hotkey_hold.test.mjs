// The Native engine's Super+S when the hotkey is held the way a person holds
// it: while Ctrl+Shift+Space is down the app's key grab takes every key
// event and the held modifiers would join the shortcut, so the app waits for
// the whole chord to come up (or for its time limit) before pressing Super+S,
// and answers the command only then.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { setTimeout as sleep } from 'node:timers/promises';
import { Driver, waitFor } from './lib/driver.mjs';
import { closeApp, startFake, storeKeyringToken, waitForGate } from './lib/app.mjs';
import { EntryWindow } from './lib/entry-window.mjs';

const SUPER_S = ['press Super_L', 'press s', 'release s', 'release Super_L'];
const HOLD_MS = 300;

let fake;
let driver;
let session;
let entry;

const xdotool = (...args) => execFileSync('xdotool', args);
const toggles = () => driver.stderrLines(/\[dictate\] emitting dictate:\/\/toggle/).length;

const cardState = () => session.exec('return document.querySelector(".dictation-card")?.dataset.state ?? null');

async function waitForCard(what, pred, timeout = 15000) {
  let last;
  await waitFor(what, async () => pred((last = await cardState())), { timeout }).catch((e) => {
    throw new Error(`${e.message} (card: ${last})`);
  });
  return last;
}

const superKeys = (keys) => keys.filter((k) => /^(press|release) (Super_L|s)$/.test(k));

// The entry's key log once Super+S has reached it.
async function keysWithSuperS(what) {
  return waitFor(`Super+S ${what}`, async () => {
    const k = await entry.keys();
    return superKeys(k).length >= 4 && k;
  }).catch(async (e) => {
    throw new Error(`${e.message} (keys: ${JSON.stringify(await entry.keys())})`);
  });
}

// What the entry sees of the chord: its modifiers down and up again (never
// the grabbed space), and only then Super+S, alone.
const CHORD_THEN_SUPER_S = ['press Control_L', 'press Shift_L', 'release Shift_L', 'release Control_L', ...SUPER_S];

// Starts dictate_native_toggle from the page without waiting for it; the
// answer lands in window.__toggleAnswer.
async function startToggle() {
  await session.exec(`
    window.__toggleAnswer = null;
    window.__TALLYFERN__.invoke('dictate_native_toggle', {}).then(
      (value) => { window.__toggleAnswer = { ok: true, value }; },
      (error) => { window.__toggleAnswer = { ok: false, error }; });`);
}
const toggleAnswer = () => session.exec('return window.__toggleAnswer');

before(async () => {
  fake = await startFake();
  const alice = { id: 'user-alice', email: 'alice@example.com', botAutoJoinEnabled: false };
  await fake.config({ users: { 'alice-token': alice } });
  storeKeyringToken('alice-token');
  driver = await Driver.start({ captureStderr: true });
  session = await driver.newSession();
  await waitForGate(session, 'wizard', 30000);
  await session.clickButton('Skip');
  await waitForGate(session, 'screen');
  await waitForCard('the dictation card', (s) => s === 'idle');
  // The Native engine.
  await session.exec('document.querySelector(\'.engine-picker [data-engine="live"]\').click()');
  await waitFor('the Native engine', () =>
    session.exec('return document.querySelector(".dictation-card")?.dataset.mode === "live"'),
  );
  entry = await EntryWindow.open();
});

after(async () => {
  entry?.close();
  // Nothing may stay held for the tests that follow in this desktop.
  try {
    xdotool('keyup', '--delay', '0', 'space', 'shift', 'ctrl');
  } catch {
    // the display is gone
  }
  await closeApp(session).catch(() => undefined);
  await driver?.stop();
  await fake?.stop();
});

test('a held hotkey: Super+S reaches the focused window once the chord is up, then the command answers', async () => {
  for (const [want, after] of [
    ['live-listening', 'the start'],
    ['idle', 'the stop'],
  ]) {
    await entry.focus();
    await entry.clear();
    const from = await cardState();
    const toggled = toggles();
    xdotool('keydown', '--delay', '0', 'ctrl+shift+space');
    let spaceUp = false;
    try {
      // The app has seen the press and the page has had its toggle...
      await waitFor('the toggle', () => toggles() > toggled);
      if (want === 'live-listening') await waitForCard('the start of dictation', (s) => s !== 'idle');
      await sleep(HOLD_MS);
      // ...which has pressed nothing and answered nothing while the hotkey is down.
      assert.deepEqual(superKeys(await entry.keys()), [], `Super+S while the hotkey was held (${after})`);
      assert.equal(await cardState(), from === 'idle' ? 'starting' : from, `answered while held (${after})`);
      // The key comes up first, the modifiers a moment later.
      xdotool('keyup', '--delay', '0', 'space');
      spaceUp = true;
      await sleep(80);
    } finally {
      if (!spaceUp) xdotool('keyup', '--delay', '0', 'space');
      xdotool('keyup', '--delay', '0', 'shift', 'ctrl');
    }
    await waitForCard(`the card after ${after}`, (s) => s === want);
    assert.deepEqual(await keysWithSuperS(`after ${after}`), CHORD_THEN_SUPER_S);
  }
});

test('modifiers of the hotkey held: the command waits for them, and presses at its time limit at most', async () => {
  // Released while the command waits: Super+S comes after them, alone.
  await entry.focus();
  await entry.clear();
  xdotool('keydown', '--delay', '0', 'ctrl+shift');
  try {
    await startToggle();
    await sleep(HOLD_MS);
    assert.equal(await toggleAnswer(), null, 'answered while Ctrl+Shift were down');
    assert.deepEqual(superKeys(await entry.keys()), []);
  } finally {
    xdotool('keyup', '--delay', '0', 'shift', 'ctrl');
  }
  assert.deepEqual(await waitFor('the answer', toggleAnswer), { ok: true, value: true });
  assert.deepEqual(await keysWithSuperS('after Ctrl+Shift came up'), CHORD_THEN_SUPER_S);

  // Held past the limit: the command presses anyway and answers.
  await entry.clear();
  xdotool('keydown', '--delay', '0', 'ctrl');
  let waited;
  try {
    const started = Date.now();
    await startToggle();
    const answer = await waitFor('the answer at the time limit', toggleAnswer, { timeout: 10000, interval: 20 });
    waited = Date.now() - started;
    assert.deepEqual(answer, { ok: true, value: true });
    // Control still down: the limit, not the release, let it through.
    assert.deepEqual(await keysWithSuperS('at the limit'), ['press Control_L', ...SUPER_S]);
  } finally {
    xdotool('keyup', '--delay', '0', 'ctrl');
  }
  assert.ok(waited >= 1400, `answered after ${waited} ms, before the limit`);
});

test('nothing held (the HUD\'s cancel, a quick tap): the command presses and answers at once', async () => {
  await entry.focus();
  await entry.clear();
  // Timed in the page: on a loaded machine the WebDriver round trip alone
  // can take longer than the command.
  const { ms, ...answer } = await session.execAsync(`
    const done = arguments[0];
    const t0 = performance.now();
    window.__TALLYFERN__.invoke('dictate_native_toggle', {}).then(
      (value) => done({ ok: true, value, ms: performance.now() - t0 }),
      (error) => done({ ok: false, error, ms: performance.now() - t0 }));`);
  assert.deepEqual(answer, { ok: true, value: true });
  assert.deepEqual(await keysWithSuperS('at once'), SUPER_S);
  assert.ok(ms < 1400, `took ${ms} ms`);
});
