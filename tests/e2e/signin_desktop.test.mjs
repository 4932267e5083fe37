// Sign-in through the desktop: the web app opened in the desktop's browser,
// a second launch carrying "tallyfern://auth?token=…", and a first start
// with the link as its argument. Needs the single-instance, deep-link and
// shell-open plug-ins.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { APP, Driver, waitFor } from './lib/driver.mjs';
import { WEB_APP_BASE, closeApp, keyringToken, pageText, startFake, waitForGate } from './lib/app.mjs';
import { installUrlRecorder } from './lib/url-handler.mjs';

const carol = { id: 'user-carol', email: 'carol@example.com', botAutoJoinEnabled: false };
const dave = { id: 'user-dave', email: 'dave@example.com', botAutoJoinEnabled: false };

let fake;
let driver;
let session;
let browser;

const authCalls = async () => (await fake.apiCalls()).filter((r) => r.path === '/auth/me');

before(async () => {
  browser = installUrlRecorder();
  fake = await startFake();
  await fake.config({ users: { 'carol-token': carol, 'dave-token': dave } });
  driver = await Driver.start();
});

after(async () => {
  await closeApp(session).catch(() => undefined);
  await driver?.stop();
  await fake?.stop();
});

test('"Create a free account" and the sign-in buttons open the web app in the browser', async () => {
  session = await driver.newSession();
  await waitForGate(session, 'sign-in');
  await session.clickButton('Create a free account');
  await waitFor('the sign-up page to open', () => browser.opened().length === 1);
  await session.clickButton('Sign in with email');
  await waitFor('the login page to open', () => browser.opened().length === 2);
  await session.clickButton('Sign in with Google');
  await waitFor('the login page to open again', () => browser.opened().length === 3);
  assert.deepEqual(browser.opened(), [
    `${WEB_APP_BASE}/signup?source=desktop`,
    `${WEB_APP_BASE}/login?source=desktop`,
    `${WEB_APP_BASE}/login?source=desktop`,
  ]);
  assert.doesNotMatch(await pageText(session), /Failed to open browser/);
  assert.deepEqual(await fake.apiCalls(), []);
});

test('a second launch with a sign-in link signs in, then the wizard, then home; a restart goes home', async () => {
  const second = spawnSync(APP, ['tallyfern://auth?token=carol-token'], { encoding: 'utf8', timeout: 30000 });
  assert.equal(second.status, 0, second.stderr);

  await waitForGate(session, 'wizard');
  const calls = await authCalls();
  assert.deepEqual(
    calls.map((c) => c.headers.authorization),
    ['Bearer carol-token'],
  );
  assert.equal(keyringToken(), 'carol-token');

  await session.clickButton('Skip');
  await waitForGate(session, 'screen');
  assert.match(await pageText(session), /carol@example\.com/);

  await closeApp(session);
  session = await driver.newSession();
  await waitForGate(session, 'screen');
  assert.match(await pageText(session), /carol@example\.com/);
});

test('a first start with a sign-in link as its argument signs in with it', async () => {
  await session.clickButton('Sign out');
  await waitForGate(session, 'sign-in');
  await waitFor('the token to leave the keyring', () => keyringToken() === null);
  await closeApp(session);
  await fake.clearReceived();

  session = await driver.newSession(['tallyfern://auth?token=dave-token']);
  await waitForGate(session, 'screen');
  assert.match(await pageText(session), /dave@example\.com/);
  assert.deepEqual(
    (await authCalls()).map((c) => c.headers.authorization),
    ['Bearer dave-token'],
  );
  assert.equal(keyringToken(), 'dave-token');
});
