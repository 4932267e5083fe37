// The resident home screen keeps time whatever the wall clock does: with the
// page's wall clock set two hours back the list still reloads every 15 s, a
// step forward brings no burst of reloads, and the ages shown read as of the
// clock the page now has.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { Driver, waitFor } from './lib/driver.mjs';
import { callsTo, closeApp, startFake } from './lib/app.mjs';
import { alice, makeRecordings } from './lib/library.mjs';
import { stepPageWallClock } from './lib/page-clock.mjs';
import { startSignedIn } from './lib/screens.mjs';

const HOUR = 3_600_000;
let fake;
let driver;
let session;

// The list's own requests (the notes-ready poll asks for `limit` alone), as
// times at the fake.
const reloadTimes = async () =>
  (await callsTo(fake, 'GET', '/recordings')).filter((c) => 'offset' in c.query).map((c) => c.at);
const ageOf = (id) => session.exec(`return document.querySelector('.recording-row[data-id="${id}"] .row-meta')?.textContent ?? null`);

before(async () => {
  fake = await startFake();
  // r1 was made three hours ago: "3h ago" now, "1h ago" two hours back.
  await fake.config({ recordings: makeRecordings(3, (i) => ({ createdAt: new Date(Date.now() - (i + 3) * HOUR).toISOString() })) });
  driver = await Driver.start();
  session = await startSignedIn(driver, fake, { user: alice });
  await waitFor('the rows', async () => (await ageOf('r1')) === 'Memo · 3h ago');
});

after(async () => {
  await closeApp(session).catch(() => undefined);
  await driver?.stop();
  await fake?.stop();
});

test('with the wall clock set two hours back the list reloads every 15 s and its ages read the new time', async () => {
  // Past the first reload, which may come up to a grid step late.
  await waitFor('the first reload', async () => (await reloadTimes()).length >= 2, { timeout: 25000 });
  const stepped = await stepPageWallClock(session, -2 * HOUR);
  assert.equal(stepped, -2 * HOUR);
  const from = Date.now();
  await sleep(47_000);
  const all = await reloadTimes();
  const times = all.filter((t) => t >= from);
  const gaps = times.slice(1).map((t, i) => t - times[i]);
  assert.ok(times.length >= 3, `${times.length} reloads in the 47 s after the step (at ${JSON.stringify(all.map((t) => t - from))} ms)`);
  for (const g of gaps) assert.ok(g >= 14_000 && g <= 16_500, `reloads 15 s apart: ${JSON.stringify(gaps)}`);
  const before = all.filter((t) => t < from).at(-1);
  assert.ok(times[0] - before <= 16_500, `the first reload after the step came ${times[0] - before} ms after the one before it`);
  // The first wake of the page's clock after the step found it, and the ages
  // were read afresh.
  assert.equal(await ageOf('r1'), 'Memo · 1h ago');
});

test('a step forward brings no burst of reloads, and the list keeps its 15 s', async () => {
  await stepPageWallClock(session, 5 * HOUR); // three hours ahead of the real time now
  const from = Date.now();
  await sleep(32_000);
  const times = (await reloadTimes()).filter((t) => t >= from);
  const gaps = times.slice(1).map((t, i) => t - times[i]);
  assert.ok(times.length >= 2 && times.length <= 3, `${times.length} reloads in the 32 s after the step (gaps ${JSON.stringify(gaps)})`);
  for (const g of gaps) assert.ok(g >= 14_000 && g <= 16_500, `reloads 15 s apart: ${JSON.stringify(gaps)}`);
  assert.equal(await ageOf('r1'), 'Memo · 6h ago');
});
