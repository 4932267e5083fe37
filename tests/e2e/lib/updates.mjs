// The bench of the update tests: a key pair made for the run, the next build
// signed with it (and with another key, and one byte changed), the fake feed,
// copies of the app to update, and ways to watch the update banner.
import assert from 'node:assert/strict';
import { before, after } from 'node:test';
import { execFileSync, spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { createReadStream, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { chmod, copyFile, mkdir, rename } from 'node:fs/promises';
import { join } from 'node:path';
import { APP, Driver, freePort, waitFor } from './driver.mjs';
import { PUBLIC_FILES_BASE, saveScreenshot, startFake } from './app.mjs';
import { newSessionOf, showHome } from './services.mjs';

export const NEXT_APP = process.env.TF_NEXT_APP;
export const NEXT_VERSION = process.env.TF_NEXT_VERSION;
export const VERSION = process.env.TF_APP_VERSION;
export const TARGET = `linux-${process.arch === 'x64' ? 'x86_64' : process.arch === 'arm64' ? 'aarch64' : process.arch}`;
// A version newer than the next build's, written as long as it.
export const LATER_VERSION = NEXT_VERSION?.replace(/^\d+/, (major) => String(Number(major) + 1));
export const alice = { id: 'user-alice', email: 'alice@example.com', botAutoJoinEnabled: false };
// The downloads take a few seconds, so the banner's progress can be watched.
const PACE = 64 * 1024 * 1024;

// Large files are read without blocking the event loop: a blocked loop
// would let the fake's idle connections time out under the HTTP client.
export async function sha256(file) {
  const hash = createHash('sha256');
  for await (const chunk of createReadStream(file)) hash.update(chunk);
  return hash.digest('hex');
}

function minisign(args) {
  execFileSync('minisign', args, { stdio: ['ignore', 'ignore', 'inherit'] });
}

export const bannerState = (session) =>
  session.exec('return document.getElementById("update-banner")?.dataset.updateState ?? null');

// Records every title the banner shows from now on, in window.__titles.
export function watchTitles(session) {
  return session.exec(`
    window.__titles = [];
    const note = () => {
      const t = document.querySelector('#update-banner .update-banner-title')?.textContent;
      if (t && window.__titles[window.__titles.length - 1] !== t) window.__titles.push(t);
    };
    new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
    note();
    return true`);
}

// Clicks "Update now" on an offer that must fail and follows the banner
// through a download with a percentage to "failed", saving both as
// `update-downloading-${theme}` and `update-failed-${theme}`. Answers the
// titles the banner showed.
export async function updateUntilFailed(session, theme) {
  await watchTitles(session);
  await session.clickButton('Update now');
  await waitFor('a percentage', () => session.exec('return /\\d+%$/.test(window.__titles.at(-1))'), { timeout: 20000 });
  await saveScreenshot(session, `update-downloading-${theme}`);
  await waitFor('the failure', async () => (await bannerState(session)) === 'failed', { timeout: 150000 });
  await saveScreenshot(session, `update-failed-${theme}`);
  return session.exec('return window.__titles');
}

// The downloading titles seen: each percentage at most 99 and never going back.
export function checkProgressTitles(titles, { withPercent }) {
  const downloading = titles.filter((t) => t.startsWith('Downloading update…'));
  assert.ok(downloading.length > 0, `a downloading state among ${JSON.stringify(titles)}`);
  const pcts = downloading.map((t) => /^Downloading update… (\d+)%$/.exec(t)?.[1]).filter(Boolean).map(Number);
  if (withPercent) {
    assert.ok(pcts.length > 0, `a percentage among ${JSON.stringify(downloading)}`);
    for (let i = 0; i < pcts.length; i++) {
      assert.ok(pcts[i] <= 99, `${pcts[i]} % shown`);
      if (i > 0) assert.ok(pcts[i] >= pcts[i - 1], `progress went back: ${pcts}`);
    }
  } else {
    assert.deepEqual([...new Set(downloading)], ['Downloading update…']);
  }
}

// The bench of the tests of one file: made before the first, stopped after
// the last. Its members are there from the first test on.
export function benchForTheseTests() {
  const bench = {};
  before(async () => {
    Object.assign(bench, await createBench());
  });
  after(async () => {
    await bench.stop?.();
  });
  return bench;
}

async function createBench() {
  assert.ok(NEXT_APP && NEXT_VERSION && VERSION, 'the test build names the next build and both versions');
  const work = mkdtempSync(join(process.env.TF_DESKTOP_ROOT, 'updates-'));
  // Key pairs made here, for this run only.
  minisign(['-G', '-W', '-p', join(work, 'key.pub'), '-s', join(work, 'key.sec')]);
  minisign(['-G', '-W', '-p', join(work, 'other.pub'), '-s', join(work, 'other.sec')]);
  const pubkey = readFileSync(join(work, 'key.pub')).toString('base64');
  assert.equal(pubkey.length, 152);

  const sign = (file, key, sig, legacy = false) => {
    minisign(['-S', ...(legacy ? ['-l'] : []), '-s', join(work, key), '-m', file, '-x', sig, '-t', `tallyfern-desktop ${NEXT_VERSION}`]);
    return readFileSync(sig).toString('base64');
  };
  const signatures = {
    good: sign(NEXT_APP, 'key.sec', join(work, 'next.minisig')),
    legacy: sign(NEXT_APP, 'key.sec', join(work, 'next-legacy.minisig'), true),
    otherKey: sign(NEXT_APP, 'other.sec', join(work, 'next-other.minisig')),
  };
  // One byte changed in the middle of the signed build.
  const tampered = readFileSync(NEXT_APP);
  tampered[tampered.length >> 1] ^= 0x01;
  writeFileSync(join(work, 'tampered'), tampered);

  const fake = await startFake();

  return {
    fake,
    signatures,
    tampered: join(work, 'tampered'),

    // A copy of the installed app in a directory of its own; the build
    // output itself is never updated.
    async copyOfApp(name, dirMode = 0o755) {
      const dir = join(work, name);
      await mkdir(dir);
      const binary = join(dir, 'tallyfern-desktop');
      await copyFile(APP, binary);
      await chmod(binary, 0o755);
      await chmod(dir, dirMode);
      return { dir, binary, sha: await sha256(binary) };
    },

    // The next build as it would be if it named `version` (as long as its
    // own) in its version note: the updater reads that note to know which
    // version the executable on disk is.
    buildNamed(version) {
      const note = (v) => {
        const desc = Buffer.from(`${v}\0`);
        const head = Buffer.alloc(12);
        head.writeUInt32LE(10, 0);
        head.writeUInt32LE(desc.length, 4);
        head.writeUInt32LE(1, 8);
        return Buffer.concat([head, Buffer.from('TallyFern\0\0\0', 'latin1'), desc]);
      };
      assert.equal(version.length, NEXT_VERSION.length, `${version} is as long as ${NEXT_VERSION}`);
      const bytes = readFileSync(NEXT_APP);
      const at = bytes.indexOf(note(NEXT_VERSION));
      assert.ok(at > 0, 'the next build names its version in its note');
      note(version).copy(bytes, at);
      const file = join(work, `named-${version}`);
      writeFileSync(file, bytes);
      return file;
    },

    // Puts `file` in place of a copy's executable the way an installer does
    // (a new file renamed over it; the running app keeps its own image).
    async installOver(copy, file) {
      const incoming = join(copy.dir, '.incoming');
      await copyFile(file, incoming);
      await chmod(incoming, 0o755);
      await rename(incoming, copy.binary);
    },

    // The feed offers `file` as version `version`, signed with `signature`.
    offer(name, file, signature, version = NEXT_VERSION, extra = {}) {
      const path = `/downloads/desktop/${name}`;
      return fake.config({
        updateFeed: {
          version,
          notes: 'Faster start-up',
          pub_date: '2025-02-01T10:00:00Z',
          platforms: { [TARGET]: { url: `${PUBLIC_FILES_BASE}${path}`, signature } },
        },
        updateFiles: { [path]: file },
        updateBytesPerSecond: PACE,
        updateChunked: false,
        updateGzip: false,
        ...extra,
      });
    },

    // A WebKitWebDriver whose apps trust this run's key; `wrapper` runs it
    // (and so the app) through another program.
    async startDriver({ env = {}, wrapper = [] } = {}) {
      if (wrapper.length === 0) return Driver.start({ env: { TALLYFERN_TEST_UPDATE_PUBKEY: pubkey, ...env } });
      const port = await freePort();
      const proc = spawn(wrapper[0], [...wrapper.slice(1), 'WebKitWebDriver', `--port=${port}`], {
        stdio: ['ignore', 'ignore', 'inherit'],
        env: { ...process.env, TALLYFERN_TEST_UPDATE_PUBKEY: pubkey, ...env },
      });
      const driver = new Driver(port, proc);
      await waitFor('WebKitWebDriver', async () => (await driver.raw('GET', '/status')).value?.ready);
      return driver;
    },

    // Signs in on a copy of the app and waits for the banner's offer.
    async homeWithOffer(driver, binary) {
      const session = await newSessionOf(driver, binary);
      await showHome(session, fake, 'alice-token', alice);
      await waitFor('the offer', async () => (await bannerState(session)) === 'available', { timeout: 20000 });
      return session;
    },

    stop: () => fake.stop(),
  };
}
