#!/usr/bin/env node
// What the app costs while it sits in the tray, against the floor program:
// idle CPU signed out, signed in with the home screen shown, and signed in
// with the window closed; the same two signed in as a user whose account
// allows automatic joining, so that meeting detection scans the desktop
// (under its window manager, with a few ordinary windows up); in long mode also the memory of the process tree
// signed in, with the home list polling, after 1 minute and after 30. The
// app is the release build of the test deployment values, started plainly
// (not under WebDriver) against the project's fake service on loopback.
//
//   TF_APP=APP TF_FLOOR=FLOOR node bench/resident.mjs --out FILE [--settle S] [--window S] [--long]
//
// The programs come by environment only: the WebDriver helpers find the
// app's processes by its path on their command line, and must not find ours.
//
// CPU is the time the kernel counts on every thread of the process tree
// (/proc/PID/task/TID/schedstat, in ns) over the window, as % of one core.
// Runs inside scripts/private-desktop.sh; writes JSON.
import { spawn, execFileSync } from 'node:child_process';
import { readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';
import { closeApp, startFake, storeKeyringToken } from '../tests/e2e/lib/app.mjs';
import { Driver, findWindows, waitFor, windowInfo } from '../tests/e2e/lib/driver.mjs';
import { statFields } from '../tests/e2e/lib/services.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 ? args.splice(i, 2)[1] : fallback;
};
const flag = (name) => {
  const i = args.indexOf(name);
  return i >= 0 && args.splice(i, 1).length > 0;
};
const out = option('--out');
const settleS = Number(option('--settle', '15'));
const windowS = Number(option('--window', '90'));
const long = flag('--long');
const APP = process.env.TF_APP;
const FLOOR = process.env.TF_FLOOR;
if (!out || !APP || !FLOOR || args.length > 0) {
  console.error('usage: TF_APP=APP TF_FLOOR=FLOOR node bench/resident.mjs --out FILE [--settle S] [--window S] [--long]');
  process.exit(2);
}
const LONG_FIRST_S = 60;
const LONG_LAST_S = 30 * 60;

const TOKEN = 'bench-token';
const USER = { id: 'bench-user', email: 'bench@example.com', botAutoJoinEnabled: false };
// The same account with automatic joining allowed: the page runs the detector.
const DETECTING_USER = { ...USER, botAutoJoinEnabled: true };
// Small plain X clients beside the app, none of them a meeting.
const ORDINARY_WINDOWS = ['Notes', 'Build log'];
// An account with a full first page of recordings, hours to days old.
const RECORDINGS = Array.from({ length: 12 }, (_, i) => ({
  id: `rec-${i}`,
  title: `Weekly sync ${i + 1}`,
  type: i % 3 === 0 ? 'meeting' : 'memo',
  mediaType: 'audio',
  status: 'ready',
  durationSeconds: 300 + 61 * i,
  createdAt: new Date(Date.now() - (i + 2) * 3_600_000).toISOString(),
  thumbnailUrl: null,
  audioUrl: null,
}));

const log = (line) => console.error(`  ${line}`);

// ---- processes --------------------------------------------------------------

// The root and every process below it, alive now.
function tree(root) {
  const children = new Map();
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const parent = Number(statFields(d)[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(d));
    } catch {
      // gone meanwhile
    }
  }
  const all = [root];
  for (let i = 0; i < all.length; i++) all.push(...(children.get(all[i]) ?? []));
  return all;
}

const comm = (path) => {
  try {
    return readFileSync(path, 'utf8').trim();
  } catch {
    return '?';
  }
};

// CPU time of every thread of the tree, in ns, keyed "pid/tid".
function threadTimes(root) {
  const times = new Map();
  for (const pid of tree(root)) {
    let tids = [];
    try {
      tids = readdirSync(`/proc/${pid}/task`);
    } catch {
      continue;
    }
    const process = comm(`/proc/${pid}/comm`);
    for (const tid of tids) {
      try {
        const ns = Number(readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'utf8').split(' ')[0]);
        times.set(`${pid}/${tid}`, { ns, name: `${process}: ${comm(`/proc/${pid}/task/${tid}/comm`)}` });
      } catch {
        // ended meanwhile
      }
    }
  }
  return times;
}

// The service requests received so far, by method and path.
async function requestCounts() {
  const counts = {};
  for (const r of await fake.received()) counts[`${r.method} ${r.path}`] = (counts[`${r.method} ${r.path}`] ?? 0) + 1;
  return counts;
}

// % of one core the tree used over `seconds`, the threads that used it, and
// the service requests made meanwhile.
async function idleCpu(root, seconds) {
  const asked = await requestCounts();
  const before = threadTimes(root);
  const t0 = process.hrtime.bigint();
  await sleep(seconds * 1000);
  const after = threadTimes(root);
  const elapsedNs = Number(process.hrtime.bigint() - t0);
  let total = 0;
  const byName = new Map();
  const byThread = [];
  for (const [key, { ns, name }] of after) {
    const used = ns - (before.get(key)?.ns ?? 0);
    total += used;
    byName.set(name, (byName.get(name) ?? 0) + used);
    if (used > 0) byThread.push([`${name} (${key})`, used]);
  }
  const perMinute = (ns) => Math.round((ns / 1e6 / elapsedNs) * 60e9 * 10) / 10;
  const threads = [...byName]
    .filter(([, ns]) => ns > 0)
    .sort((a, b) => b[1] - a[1])
    .map(([name, ns]) => ({ name, ms_per_minute: perMinute(ns) }));
  // Threads one at a time too: some share a name (an unnamed thread carries
  // its process's), the costliest first.
  const busiest = byThread
    .sort((a, b) => b[1] - a[1])
    .slice(0, 12)
    .map(([name, ns]) => ({ name, ms_per_minute: perMinute(ns) }));
  const requests = {};
  for (const [k, n] of Object.entries(await requestCounts())) if (n > (asked[k] ?? 0)) requests[k] = n - (asked[k] ?? 0);
  return { pct: (100 * total) / elapsedNs, seconds: elapsedNs / 1e9, threads, busiest, requests };
}

function pssKb(root) {
  let total = 0;
  for (const pid of tree(root)) {
    try {
      total += Number(/^Pss:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))[1]);
    } catch {
      // ended meanwhile
    }
  }
  return total;
}

const launched = new Set();
function launch(path, args = []) {
  const child = spawn(path, args, { stdio: ['ignore', 'ignore', 'inherit'] });
  child.exited = new Promise((resolve) => child.once('exit', resolve));
  launched.add(child);
  return child;
}

// The same, keeping what the program writes on standard error (and passing it
// on), so that its diagnostic lines can be waited for.
function launchHeard(path) {
  const child = spawn(path, [], { stdio: ['ignore', 'ignore', 'pipe'] });
  child.exited = new Promise((resolve) => child.once('exit', resolve));
  child.heard = '';
  child.stderr.on('data', (d) => {
    child.heard += d;
    process.stderr.write(d);
  });
  launched.add(child);
  return child;
}

// Ordinary windows on the desktop, mapped and managed by the window manager.
async function putUpOrdinaryWindows() {
  for (const title of ORDINARY_WINDOWS) {
    launch('xmessage', ['-title', title, '-geometry', '320x120', `${title}: nothing to see here`]);
    await waitFor(`the window "${title}"`, () => mainWindow(title), { timeout: 30_000 });
  }
  const listed = execFileSync('xprop', ['-root', '_NET_CLIENT_LIST'], { encoding: 'utf8' });
  return (listed.match(/0x[0-9a-f]+/g) ?? []).length;
}

async function end(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  child.kill('SIGTERM');
  const gone = await Promise.race([child.exited.then(() => true), sleep(10_000).then(() => false)]);
  if (!gone) {
    for (const pid of tree(child.pid).reverse()) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // gone
      }
    }
    await child.exited;
  }
  await sleep(500);
}

// The mapped main window of the app ("Tally Fern AI"), or the floor's ("Floor").
const mainWindow = (title) => findWindows(`^${title}$`).find((w) => windowInfo(w).mapped);

async function closeWindow(title) {
  const id = await waitFor(`the window "${title}"`, () => mainWindow(title));
  execFileSync('xdotool', ['windowactivate', '--sync', id, 'key', 'alt+F4']);
  await waitFor('the window to close', () => !windowInfo(id).mapped);
}

// ---- the fake service and signing in ------------------------------------------

const fake = await startFake();
await fake.config({ users: { [TOKEN]: USER }, recordings: RECORDINGS });
const listRequests = async () =>
  (await fake.received()).filter((r) => r.method === 'GET' && r.path === '/recordings' && r.query.offset === '0').length;


// A token in the keyring and the first-run wizard marked done: the next
// plain start signs in and shows the home screen. Web storage is written
// through the page, by one run under WebDriver.
async function prepareSignedIn() {
  storeKeyringToken(TOKEN);
  const driver = await Driver.start();
  try {
    const session = await driver.newSession();
    await session.exec('localStorage.setItem("tallyfern_setup_complete", "true")');
    await closeApp(session);
  } finally {
    await driver.stop();
  }
}

// ---- the measurements ---------------------------------------------------------

const result = { settle_seconds: settleS, window_seconds: windowS, floor: {}, app: {} };
const finish = () => writeFileSync(out, JSON.stringify(result, null, 2) + '\n');

try {
  {
    const floor = launch(FLOOR);
    await waitFor('the floor window', () => mainWindow('Floor'), { timeout: 60_000 });
    await sleep(settleS * 1000);
    result.floor.idle = await idleCpu(floor.pid, windowS);
    log(`floor                    idle CPU ${result.floor.idle.pct.toFixed(3)} %`);
    await end(floor);
  }
  {
    const app = launch(APP);
    await waitFor('the app window', () => mainWindow('Tally Fern AI'), { timeout: 60_000 });
    await sleep(settleS * 1000);
    result.app.signed_out = await idleCpu(app.pid, windowS);
    log(`app, signed out          idle CPU ${result.app.signed_out.pct.toFixed(3)} %`);
    await end(app);
  }

  await prepareSignedIn();
  const app = launch(APP);
  const started = Date.now();
  await waitFor('the app window', () => mainWindow('Tally Fern AI'), { timeout: 60_000 });
  await waitFor('the home list', async () => (await listRequests()) > 0, { timeout: 60_000 });
  await sleep(settleS * 1000);
  const listedBefore = await listRequests();
  const home = idleCpu(app.pid, windowS);
  if (long) {
    await sleep(Math.max(0, started + LONG_FIRST_S * 1000 - Date.now()));
    result.app.pss_first_kb = pssKb(app.pid);
    result.app.pss_first_seconds = LONG_FIRST_S;
  }
  result.app.home = await home;
  result.app.home.list_reloads = (await listRequests()) - listedBefore;
  log(`app, home shown          idle CPU ${result.app.home.pct.toFixed(3)} % (${result.app.home.list_reloads} list reloads)`);
  if (result.app.home.list_reloads === 0) throw new Error('the home list did not reload while it was measured: not signed in?');

  if (long) {
    for (let left = started + LONG_LAST_S * 1000 - Date.now(); left > 0; left = started + LONG_LAST_S * 1000 - Date.now()) {
      await sleep(Math.min(left, 60_000));
    }
    result.app.pss_last_kb = pssKb(app.pid);
    result.app.pss_last_seconds = LONG_LAST_S;
    log(`app, signed in           PSS ${(result.app.pss_first_kb / 1024).toFixed(1)} MiB at 1 min, ` +
      `${(result.app.pss_last_kb / 1024).toFixed(1)} MiB at 30 min`);
  }

  await closeWindow('Tally Fern AI');
  await sleep(settleS * 1000);
  result.app.hidden = await idleCpu(app.pid, windowS);
  log(`app, window closed       idle CPU ${result.app.hidden.pct.toFixed(3)} %`);
  await end(app);

  // Meeting detection on: a scan every 3 s and a tick to every window.
  result.app.desktop_windows = await putUpOrdinaryWindows();
  await fake.config({ users: { [TOKEN]: DETECTING_USER } });
  const detecting = launchHeard(APP);
  await waitFor('the app window', () => mainWindow('Tally Fern AI'), { timeout: 60_000 });
  await waitFor('the home list', async () => (await listRequests()) > 0, { timeout: 60_000 });
  await waitFor('the meeting detector to poll', () => detecting.heard.includes('[meeting-detector] no meeting found'),
    { timeout: 60_000 });
  await sleep(settleS * 1000);
  result.app.detecting_home = await idleCpu(detecting.pid, windowS);
  log(`app, detecting, home     idle CPU ${result.app.detecting_home.pct.toFixed(3)} % ` +
    `(${result.app.desktop_windows} windows listed)`);
  await closeWindow('Tally Fern AI');
  await sleep(settleS * 1000);
  result.app.detecting_hidden = await idleCpu(detecting.pid, windowS);
  log(`app, detecting, closed   idle CPU ${result.app.detecting_hidden.pct.toFixed(3)} %`);
  const starts = (detecting.heard.match(/\[meeting-detector\] polling started/g) ?? []).length;
  if (starts !== 1) throw new Error(`the meeting detector started ${starts} times, not once`);
  await end(detecting);
  finish();
} catch (e) {
  console.error(`resident bench: ${e.message}`);
  finish();
  process.exitCode = 2;
} finally {
  for (const child of launched) await end(child);
  await fake.stop();
}
