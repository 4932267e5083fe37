// Sign-in, the first-run wizard and the main view end to end: the real app
// against the loopback fake of the service on the test build's API port.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { Driver, appPids, waitFor } from './lib/driver.mjs';
import {
  TOKEN_KEY,
  closeApp,
  gate,
  keyringToken,
  pageText,
  saveScreenshot,
  startFake,
  storeKeyringToken,
  waitForGate,
} from './lib/app.mjs';

const alice = { id: 'user-alice', email: 'alice@example.com', botAutoJoinEnabled: false };
const bob = { id: 'user-bob', email: 'bob@example.com', botAutoJoinEnabled: true };

let fake;
let driver;
let session;

async function restartApp(args = []) {
  await closeApp(session);
  session = await driver.newSession(args);
}

const authCalls = async () => (await fake.apiCalls()).filter((r) => r.path === '/auth/me');

before(async () => {
  fake = await startFake();
  driver = await Driver.start();
});

after(async () => {
  await closeApp(session).catch(() => undefined);
  await driver?.stop();
  await fake?.stop();
});

test('a cold start without a token shows sign-in and calls no API', async () => {
  session = await driver.newSession();
  await waitForGate(session, 'sign-in');
  const text = await pageText(session);
  for (const label of ['Create a free account', 'Sign in with Google', 'Sign in with Apple', 'Sign in with email']) {
    assert.ok(text.includes(label), `"${label}" on the sign-in screen`);
  }
  await saveScreenshot(session, 'sign-in-light');
  // Give a stray request time to arrive before concluding there was none.
  await new Promise((r) => setTimeout(r, 500));
  assert.deepEqual(await fake.apiCalls(), []);
});

test('a token the service refuses at start is deleted and sign-in shows', async () => {
  assert.deepEqual(await session.invoke('set_credential', { key: TOKEN_KEY, value: 'stale-token' }), {
    ok: true,
    value: null,
  });
  assert.equal(keyringToken(), 'stale-token');
  await fake.reset();
  await restartApp();
  await waitForGate(session, 'sign-in');
  const calls = await authCalls();
  assert.equal(calls.length, 1);
  assert.equal(calls[0].headers.authorization, 'Bearer stale-token');
  await waitFor('the token to leave the keyring', () => keyringToken() === null);
});

test('an unreachable service keeps the token and offers a retry that signs in', async () => {
  storeKeyringToken('alice-token');
  await fake.reset();
  await fake.config({ apiOverrides: { 'GET /auth/me': { status: 503, body: { error: 'maintenance' } } } });
  await restartApp();
  await waitForGate(session, 'unavailable');
  assert.match(await pageText(session), /Can't reach Tally Fern/);
  assert.equal(keyringToken(), 'alice-token');
  await saveScreenshot(session, 'service-unavailable-light');

  await fake.config({ apiOverrides: {}, users: { 'alice-token': alice } });
  await session.clickButton('Retry');
  await waitForGate(session, 'wizard');
  assert.equal(keyringToken(), 'alice-token');
});

test('the wizard leads to home, and after a restart home shows at once', async () => {
  await session.clickButton('Get started');
  await waitFor('the microphone step', () =>
    session.exec('return document.querySelector(".setup-wizard")?.dataset.step === "microphone"'),
  );
  await saveScreenshot(session, 'wizard-microphone-light');
  await session.clickButton('Open microphone prompt');
  // Whether this desktop's microphone opens or not, the wizard goes on.
  const outcome = await waitFor('the microphone test to answer', () =>
    session.exec(`
      const w = document.querySelector(".setup-wizard");
      if (w?.dataset.step === "done") return "done";
      const alert = w?.querySelector("[role=alert]");
      return alert ? alert.textContent : null;`),
  );
  if (outcome !== 'done') {
    assert.match(outcome, /^Microphone access failed\. Enable it in System Settings → Privacy & Security → Microphone\. \(.+\)$/);
    await saveScreenshot(session, 'wizard-microphone-error-light');
    await session.clickButton('Skip for now');
  }
  await session.clickButton('Start using Tally Fern');
  await waitForGate(session, 'screen');
  assert.match(await pageText(session), /alice@example\.com/);
  assert.equal(await session.exec('return localStorage.getItem("tallyfern_setup_complete")'), 'true');
  await saveScreenshot(session, 'home-light');

  await fake.clearReceived();
  await restartApp();
  await waitForGate(session, 'screen');
  assert.equal((await authCalls())[0].headers.authorization, 'Bearer alice-token');
});

test('a "deep-link://new-url" event signs in; links without a usable token are ignored', async () => {
  await session.clickButton('Sign out');
  await waitForGate(session, 'sign-in');
  await waitFor('the token to leave the keyring', () => keyringToken() === null);
  await fake.reset();
  await fake.config({ users: { 'alice-token': alice, 'bob-token': bob } });

  const emit = (payload) =>
    session.execAsync(
      'const [p, done] = arguments; window.__TALLYFERN__.emit("deep-link://new-url", p).then(() => done(true), (e) => done(String(e)));',
      [payload],
    );
  for (const ignored of [
    ['tallyfern://auth?token=check'],
    ['tallyfern://auth'],
    ['tallyfern://elsewhere?token=bob-token'],
    ['https://auth?token=bob-token', 'tallyfern://auth?token=bob-token'],
  ]) {
    assert.equal(await emit(ignored), true);
  }
  await new Promise((r) => setTimeout(r, 500));
  assert.deepEqual(await authCalls(), []);
  assert.equal(await gate(session), 'sign-in');

  // A refused token changes nothing.
  await emit(['tallyfern://auth?token=forged']);
  await waitFor('the forged token to be checked', async () => (await authCalls()).length === 1);
  assert.equal(keyringToken(), null);

  await emit(['tallyfern://auth?token=bob-token']);
  await waitForGate(session, 'screen');
  assert.match(await pageText(session), /bob@example\.com/);
  const calls = await authCalls();
  assert.deepEqual(
    calls.map((c) => c.headers.authorization),
    ['Bearer forged', 'Bearer bob-token'],
  );
  assert.equal(keyringToken(), 'bob-token');
});

test('a page whose web process dies is loaded again, signed in with the stored token', async () => {
  await fake.clearReceived();
  const [pid] = appPids();
  const webProcesses = execFileSync('pgrep', ['-P', String(pid), 'WebKitWebProces'], { encoding: 'utf8' })
    .trim()
    .split('\n')
    .map(Number);
  for (const child of webProcesses) process.kill(child, 'SIGKILL');
  // The automation session ends with the page; the fresh page shows itself
  // through its start-up check of the stored token.
  await waitFor('the fresh page to check the token', async () =>
    (await authCalls()).some((c) => c.headers.authorization === 'Bearer bob-token'),
  );
  assert.deepEqual(appPids(), [pid], 'the app lives on');
});

test('the dark palette follows the desktop', async () => {
  await closeApp(session);
  session = null;
  await driver.stop();
  driver = await Driver.start({ env: { GTK_THEME: 'Adwaita:dark' } });
  session = await driver.newSession();
  await waitForGate(session, 'screen');
  assert.equal(await session.exec('return getComputedStyle(document.body).backgroundColor'), 'rgb(15, 17, 20)');
  await saveScreenshot(session, 'home-dark');
  await session.clickButton('Sign out');
  await waitForGate(session, 'sign-in');
  await saveScreenshot(session, 'sign-in-dark');
});
