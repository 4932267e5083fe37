// The assistant end to end: the real app runs its step loop against the fake
// service's agent/step endpoint, and this platform's native on-screen
// actions answer their fixed errors.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Driver, waitFor } from './lib/driver.mjs';
import { closeApp, saveScreenshot, startFake } from './lib/app.mjs';
import { openFromHome, startSignedIn, typeInto } from './lib/screens.mjs';

let fake;
let driver;
let session;

before(async () => {
  fake = await startFake();
  driver = await Driver.start();
});

after(async () => {
  await closeApp(session).catch(() => undefined);
  await driver?.stop();
  await fake?.stop();
});

const stepCalls = async () =>
  (await fake.received())
    .filter((r) => r.method === 'POST' && r.path === '/agent/step')
    .map((r) => ({ authorization: r.headers.authorization, body: JSON.parse(Buffer.from(r.body, 'base64').toString()) }));

const view = () =>
  session.exec(`
    const q = (s) => document.querySelector(s);
    return {
      running: q('.assistant-screen')?.dataset.running,
      log: [...(q('.assistant-log')?.children ?? [])].map((e) => e.textContent),
      result: q('.assistant-result')?.textContent ?? null,
      cost: q('.assistant-cost')?.textContent ?? null,
      confirm: q('.assistant-confirm-actions')?.textContent ?? null,
    };`);

// Scripts the service, presses "Run" and waits for the run to end.
async function run(steps, { timeout } = {}) {
  await fake.clearReceived();
  await fake.config({ agentSteps: steps });
  await session.clickButton('Run');
  let v;
  await waitFor(
    'the run to end',
    async () => {
      v = await view();
      return v.running === 'false' && v.result !== null;
    },
    { timeout, interval: timeout ? 500 : undefined },
  );
  return v;
}

const TASK = 'Open my Downloads folder and sort by date';
const sortedCall = (extra = {}) => ({
  responseId: 'resp-1',
  computerCall: { callId: 'call-1', actions: [{ type: 'click', x: 412, y: 96 }], ...extra },
});

test('a "done" answer shows its text and the cost, with one step request', async () => {
  session = await startSignedIn(driver, fake);
  await openFromHome(session, 'AI Assistant', 'assistant');
  const runDisabled = () => session.exec('return [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Run").disabled');
  assert.equal(await runDisabled(), true);
  await typeInto(session, 'textarea.assistant-task', TASK);
  assert.equal(await runDisabled(), false);
  const v = await run([{ body: { done: true, text: 'Your Downloads folder is sorted by date.', sessionCostUsd: 0.004 } }]);
  assert.deepEqual(v.log, ['Starting…', 'Done.']);
  assert.equal(v.result, 'Your Downloads folder is sorted by date.');
  assert.equal(v.cost, 'Session cost: $0.0040');
  const [call, ...more] = await stepCalls();
  assert.deepEqual(more, []);
  assert.equal(call.authorization, 'Bearer alice-token');
  assert.equal(call.body.task, TASK);
  assert.match(call.body.sessionId, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  assert.deepEqual(Object.keys(call.body), ['task', 'sessionId']);
});

test('native actions answer this platform\'s errors', async () => {
  const cases = [
    [sortedCall(), ['Starting…', '→ Click (412, 96)', 'Error: computer-use actions are macOS-only']],
    [
      { responseId: 'r', computerCall: { callId: 'c', actions: [{ type: 'screenshot' }] } },
      ['Starting…', '→ Look at the screen', 'Error: computer-use screen capture is macOS-only'],
    ],
  ];
  for (const [answer, log] of cases) {
    const v = await run([{ body: { ...answer, sessionCostUsd: 0.1234 } }]);
    assert.deepEqual(v.log, log);
    assert.equal(v.result, 'The task failed.');
    assert.equal(v.cost, 'Session cost: $0.123');
    assert.equal((await stepCalls()).length, 1);
  }
});

test('the service\'s refusals show their texts', async () => {
  const cases = [
    [404, "Agent service isn't deployed yet (404 — /agent/step not live)."],
    [401, 'Not signed in (401). Sign in and try again.'],
    [429, 'Daily agent-step limit reached (429).'],
    [503, "Computer use isn't configured on the server (503 — OPENAI_API_KEY missing)."],
    [500, 'Agent service error (500): planner crashed'],
  ];
  for (const [status, text] of cases) {
    const v = await run([{ status, body: { error: status === 500 ? 'planner crashed' : 'refused' } }]);
    assert.deepEqual(v.log, ['Starting…', `Error: ${text}`], `status ${status}`);
    assert.equal(v.result, 'The task failed.');
    assert.equal(v.cost, null);
  }
  // Back leads home between runs; the app is still signed in.
  assert.equal(await session.exec('return document.querySelector("button[aria-label=Back]").disabled'), false);
});

test('a step the service answers only after 40 s still ends the run with "Done." and its text', async () => {
  const delayMs = 40_000;
  await fake.config({ apiOverrides: { 'POST /agent/step': { delayMs } } });
  try {
    const started = Date.now();
    const v = await run([{ body: { done: true, text: 'Sorted, after a long look at the screen.' } }], { timeout: delayMs + 45_000 });
    assert.ok(Date.now() - started >= delayMs, 'the answer came after the delay');
    assert.deepEqual(v.log, ['Starting…', 'Done.']);
    assert.equal(v.result, 'Sorted, after a long look at the screen.');
    assert.equal((await stepCalls()).length, 1);
  } finally {
    await fake.config({ apiOverrides: {} });
  }
});

async function safetyCheckRun(screenshot) {
  await fake.clearReceived();
  await fake.config({
    agentSteps: [
      {
        body: sortedCall({
          actions: [
            { type: 'click', x: 412, y: 96, button: 'right' },
            { type: 'type', text: 'sort by date added, newest first please' },
          ],
          pendingSafetyChecks: [{ id: 'sc-7', code: 'sensitive_domain', message: 'The page asks for a password.' }],
        }),
      },
    ],
  });
  await session.clickButton('Run');
  await waitFor('the confirmation panel', async () => (await view()).confirm !== null);
  const v = await view();
  assert.equal(v.running, 'true');
  assert.equal(v.confirm, 'Click (412, 96) [right], Type “sort by date added, newest first please”');
  assert.equal(await session.exec('return document.querySelector("button[aria-label=Back]").disabled'), true);
  if (screenshot) await saveScreenshot(session, screenshot);
}

test('"Deny" on a safety check stops the run with its text', async () => {
  await safetyCheckRun('assistant-approval-light');
  await session.clickButton('Deny');
  let v;
  await waitFor('the run to end', async () => (v = await view()).running === 'false');
  assert.equal(v.confirm, null);
  assert.deepEqual(v.log, ['Starting…', 'Action not approved — stopping.']);
  assert.equal(v.result, 'Stopped — action not approved.');
  assert.equal((await stepCalls()).length, 1);
});

test('"Approve" performs the actions, which fail here', async () => {
  await safetyCheckRun();
  await session.clickButton('Approve');
  let v;
  await waitFor('the run to end', async () => (v = await view()).running === 'false');
  assert.deepEqual(v.log, ['Starting…', '→ Click (412, 96) [right]', 'Error: computer-use actions are macOS-only']);
  assert.equal(v.result, 'The task failed.');
  await saveScreenshot(session, 'assistant-failed-light');
});

test('the dark palette', async () => {
  await closeApp(session);
  session = null;
  await driver.stop();
  driver = await Driver.start({ env: { GTK_THEME: 'Adwaita:dark' } });
  session = await startSignedIn(driver, fake);
  await openFromHome(session, 'AI Assistant', 'assistant');
  await typeInto(session, 'textarea.assistant-task', TASK);
  await safetyCheckRun('assistant-approval-dark');
  await session.clickButton('Deny');
  await waitFor('the run to end', async () => (await view()).running === 'false');
  await saveScreenshot(session, 'assistant-denied-dark');
});
