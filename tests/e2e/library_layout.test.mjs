// The home screen's top is always shown whole in the 480 x 760 window: the
// quick actions and the upcoming meetings are cut by no inner pane, with the
// detector check's message shown and with a meeting capture running, in the
// light and the dark theme. Only the list below them scrolls.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Driver, waitFor } from './lib/driver.mjs';
import { closeApp, saveScreenshot, startFake } from './lib/app.mjs';
import { cutElements } from './lib/layout.mjs';
import { alice, makeRecordings } from './lib/library.mjs';
import { textOf } from './lib/meetings.mjs';
import { startSignedIn } from './lib/screens.mjs';

const inMinutes = (m) => new Date(Date.now() + m * 60_000).toISOString();
const upcomingEvents = [1, 2, 3, 4].map((i) => ({
  id: `ev${i}`,
  provider: 'google',
  title: `Planning session ${i}`,
  startTime: inMinutes(20 * i),
  attendeeCount: 3,
  meetingUrl: `https://meet.google.com/abc-defg-hi${i}`,
}));

let fake;
let driver;
let session;

const SHOWN_WHOLE = '.quick-actions button, .upcoming-row, .meeting-card';
const cardPhase = () => session.exec('return document.querySelector(".meeting-card")?.dataset.phase ?? null');

async function start(env) {
  driver = await Driver.start(env ? { env } : undefined);
  session = await startSignedIn(driver, fake, { user: alice });
  await waitFor('the rows and the upcoming meetings', () =>
    session.exec('return document.querySelectorAll(".recording-row").length >= 10 && document.querySelectorAll(".upcoming-row").length === 3'),
  );
}

async function stop() {
  await closeApp(session).catch(() => undefined);
  await driver?.stop();
  session = driver = undefined;
}

async function assertWhole(state) {
  const size = await session.exec('return [innerWidth, innerHeight]');
  assert.deepEqual(size, [480, 760]);
  assert.equal(await session.exec(`return document.querySelectorAll(arguments[0]).length`, [SHOWN_WHOLE]), 4 + 3 + 1);
  assert.deepEqual(await cutElements(session, SHOWN_WHOLE, '.home-screen'), [], state);
  // The list keeps room to be used, and is the part that scrolls.
  const list = await session.exec('const l = document.querySelector(".home-scroll"); return [l.clientHeight, getComputedStyle(l).overflowY]');
  assert.ok(list[0] >= 200, `${state}: the list is ${list[0]} px high`);
  assert.equal(list[1], 'auto');
}

async function walkThrough(theme) {
  await session.clickButton('Test capture');
  await waitFor('the detector check\'s message', () => textOf(session, '.detector-test-message'));
  await assertWhole(`${theme}, the detector's message shown`);
  await saveScreenshot(session, `home-layout-detector-message-${theme}`);
  await session.exec('document.querySelector(".detector-test-message").click()');

  await session.clickButton('Record this meeting');
  await waitFor('the capture to run', async () => (await cardPhase()) === 'recording', { timeout: 20000 });
  // The detector's message too: the tallest top there is.
  await session.clickButton('Test capture');
  await waitFor('the detector check\'s message', () => textOf(session, '.detector-test-message'));
  await assertWhole(`${theme}, a capture running and the message shown`);
  await saveScreenshot(session, `home-layout-capture-${theme}`);
  // The screen scrolled as one, down to the list.
  await session.exec('const s = document.querySelector(".home-screen"); s.scrollTo(0, s.scrollHeight)');
  await saveScreenshot(session, `home-layout-capture-scrolled-${theme}`);
  await session.exec('document.querySelector(".home-screen").scrollTo(0, 0)');
  await session.clickButton('Stop & save');
  await waitFor('the capture to end', async () => (await cardPhase()) === 'idle', { timeout: 30000 });
}

before(async () => {
  fake = await startFake();
  await fake.config({ recordings: makeRecordings(11), upcomingEvents });
});

after(async () => {
  await stop();
  await fake?.stop();
});

// One app at a time: the next test's app would hand itself to this one.
test('light: the quick actions and the upcoming meetings are shown whole', async () => {
  await start();
  try {
    await walkThrough('light');
  } finally {
    await stop();
  }
});

test('dark: the same', async () => {
  await start({ GTK_THEME: 'Adwaita:dark' });
  try {
    await walkThrough('dark');
  } finally {
    await stop();
  }
});
