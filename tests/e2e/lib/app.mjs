// Helpers for end-to-end tests of the app's pages: the loopback fake of the
// service, starting and stopping the app, the keyring and screenshots.
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { appPids, waitFor } from './driver.mjs';

const FAKE = join(process.env.TF_SOURCE_DIR ?? join(import.meta.dirname, '../../..'), 'tests/fakes/fake-service.mjs');

// The test build's API base and web app name this port.
export const API_PORT = 47801;
export const API_BASE = `http://127.0.0.1:${API_PORT}`;
export const WEB_APP_BASE = `${API_BASE}/web`;
export const TOKEN_KEY = 'tallyfern_jwt';
// The test build's other origins: object storage (pre-signed PUTs), public
// files (the update feed) and error reports. The fake answers on all of them.
export const STORAGE_BASE = 'http://127.0.0.1:47802';
export const PUBLIC_FILES_BASE = 'http://127.0.0.1:47803';
export const ERRORS_BASE = 'http://127.0.0.1:47804';
const TEST_BUILD_PORTS = [API_PORT, 47802, 47803, 47804];

export async function startFake(port = API_PORT) {
  const ports = port === API_PORT ? TEST_BUILD_PORTS : [port];
  const proc = spawn('node', [FAKE, ...ports.flatMap((p) => ['--port', String(p)])], { stdio: ['ignore', 'pipe', 'inherit'] });
  await new Promise((resolve, reject) => {
    let out = '';
    proc.stdout.on('data', (d) => {
      out += d;
      if (/listening \d+/.test(out)) resolve();
    });
    proc.once('exit', (code) => reject(new Error(`fake service exited with ${code}`)));
  });
  const base = `http://127.0.0.1:${port}`;
  const control = async (method, path, body) => {
    const r = await fetch(base + path, {
      method,
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(30000),
    });
    return r.json();
  };
  let configured = {};
  return {
    base,
    config(obj) {
      configured = { ...configured, ...obj };
      return control('POST', '/__fake/config', obj);
    },
    // Forgets what was received and configured.
    reset() {
      configured = {};
      return control('POST', '/__fake/reset');
    },
    // Forgets what was received and keeps the configuration.
    async clearReceived() {
      const keep = configured;
      await control('POST', '/__fake/reset');
      await control('POST', '/__fake/config', keep);
    },
    received: () => control('GET', '/__fake/received'),
    // What the app asked the API, control routes, the web app and error
    // reports (every page sends its session's report at start) left out.
    async apiCalls() {
      const errors = new URL(ERRORS_BASE).host;
      return (await this.received()).filter((r) => !r.path.startsWith('/web') && r.headers.host !== errors);
    },
    // The API calls that could change something at the service: reads (the
    // home list reloads every 15 s whatever a test does) left out.
    async writes() {
      return (await this.apiCalls()).filter((r) => r.method !== 'GET');
    },
    async stop() {
      proc.kill();
      if (proc.exitCode === null) await new Promise((r) => proc.once('exit', r));
    },
  };
}

// Ends the app that a session started and waits until no process of it is
// left, so the next start is a first instance again.
export async function closeApp(session) {
  const before = appPids();
  await session?.delete();
  try {
    await waitFor('the app to end', () => appPids().length === 0, { timeout: 10000 });
  } catch {
    for (const pid of before) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // already gone
      }
    }
    await waitFor('the app to end after SIGKILL', () => appPids().length === 0, { timeout: 5000 });
  }
}

// The API calls the app made to one path, control routes left out.
export async function callsTo(fake, method, path) {
  return (await fake.apiCalls()).filter((r) => r.method === method && r.path === path);
}

// The JSON body of a call the fake received (null when it had none).
export function bodyOf(call) {
  return JSON.parse(Buffer.from(call.body, 'base64').toString('utf8') || 'null');
}

// The main view's gate: loading, unavailable, sign-in, wizard, screen...
export function gate(session) {
  return session.exec('const v = document.getElementById("main-view"); return v ? v.dataset.gate : null');
}

export async function waitForGate(session, want, timeout = 15000) {
  let last;
  await waitFor(`the "${want}" gate`, async () => (last = await gate(session)) === want, { timeout }).catch((e) => {
    throw new Error(`${e.message} (showing "${last}")`);
  });
}

export function pageText(session) {
  return session.exec('return document.body.innerText');
}

// The token stored in the desktop's keyring, or null.
export function keyringToken() {
  const r = spawnSync('secret-tool', ['lookup', 'service', 'org.tallyfern.desktop', 'username', TOKEN_KEY], {
    encoding: 'utf8',
    timeout: 10000,
  });
  return r.status === 0 ? r.stdout : null;
}

export function storeKeyringToken(token) {
  const r = spawnSync(
    'secret-tool',
    ['store', '--label=Tally Fern test token', 'service', 'org.tallyfern.desktop', 'username', TOKEN_KEY],
    { input: token, encoding: 'utf8', timeout: 10000 },
  );
  if (r.status !== 0) throw new Error(`secret-tool store failed: ${r.stderr}`);
}

// Saves a PNG under the build directory for reviewers.
export async function saveScreenshot(session, name) {
  const dir = join(process.env.TF_BUILD_DIR ?? '.', 'e2e-screenshots');
  mkdirSync(dir, { recursive: true });
  // Let fonts and transitions settle and two frames be drawn first: the
  // snapshot shows the last frame drawn, which lags behind a busy page.
  await session.execAsync(`
    const done = arguments[0];
    let finished = false;
    const finish = () => { if (!finished) { finished = true; done(); } };
    setTimeout(finish, 3000);
    document.fonts.ready.then(() => setTimeout(() =>
      requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(finish, 200))), 300));`);
  await sleep(300);
  const file = join(dir, `${name}.png`);
  writeFileSync(file, await session.screenshot());
  return file;
}
