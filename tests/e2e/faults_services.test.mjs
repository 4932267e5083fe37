// Faults of the services the real app leans on: the desktop's keyring absent
// or locked, and the live dictation endpoint closing, stalling or sending
// garbage mid-stream. Each ends in an error the page is given (or, for
// messages that mean nothing, a session that goes on) and an app that answers.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { once } from 'node:events';
import { createInterface } from 'node:readline';
import { join } from 'node:path';
import { Driver, waitFor } from './lib/driver.mjs';
import { TOKEN_KEY, closeApp, startFake, storeKeyringToken, waitForGate } from './lib/app.mjs';

let fake;

before(async () => {
  fake = await startFake();
  storeKeyringToken('stored-before-the-fault');
});

after(async () => {
  await fake?.stop();
});

// A command answered, and quickly: the app is not stuck.
async function answersAtOnce(session, command, args = {}, limitMs = 1000) {
  const t0 = Date.now();
  const r = await session.invoke(command, args);
  assert.ok(Date.now() - t0 < limitMs, `${command} took ${Date.now() - t0} ms`);
  return r;
}

// A session bus of our own: the desktop's usual one, less every service
// that could be started on demand. No keyring is to be had there.
async function bareBus() {
  const stock = readFileSync('/usr/share/dbus-1/session.conf', 'utf8');
  const config = join(process.env.TF_DESKTOP_ROOT, 'bare-bus.conf');
  writeFileSync(
    config,
    stock
      .replace(/<standard_session_servicedirs\s*\/>/, '')
      .replace(/<listen>[^<]*<\/listen>/, `<listen>unix:path=${join(process.env.XDG_RUNTIME_DIR, 'bare-bus')}</listen>`),
  );
  const proc = spawn('dbus-daemon', [`--config-file=${config}`, '--nofork', '--print-address'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const [address] = await once(createInterface({ input: proc.stdout }), 'line');
  return { address, stop: () => proc.kill() };
}

// Both credential commands fail at once with the store's error, and the page
// shows sign-in: the stored token cannot be read. "At once" is well inside
// the store's own 10 s limit (a call stuck on a prompt would end there): the
// D-Bus exchanges alone can take seconds on a loaded machine.
const STORE_ANSWER_MS = 8000;
async function expectNoKeyring(session, why) {
  await waitForGate(session, 'sign-in');
  const got = await answersAtOnce(session, 'get_credential', { key: TOKEN_KEY }, STORE_ANSWER_MS);
  assert.equal(got.ok, false);
  assert.match(got.error, why);
  const set = await answersAtOnce(session, 'set_credential', { key: 'another-key', value: 'v' }, STORE_ANSWER_MS);
  assert.equal(set.ok, false);
  assert.match(set.error, /^Couldn't access platform secure storage: /);
  assert.equal((await answersAtOnce(session, 'get_recording_status')).ok, true);
}

test('keyring absent (no secret service on the bus): the credential commands fail at once, sign-in shows', async () => {
  const bus = await bareBus();
  const driver = await Driver.start({ env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
  let session;
  try {
    session = await driver.newSession();
    await expectNoKeyring(session, /^Couldn't access platform secure storage: .*org\.freedesktop\.secrets/);
  } finally {
    await closeApp(session).catch(() => undefined);
    await driver.stop();
    bus.stop();
  }
});

// Last of the keyring cases: it leaves the keyring locked.
test('keyring locked: the credential commands fail at once instead of prompting, sign-in shows', async () => {
  execFileSync('gdbus', ['call', '--session', '--dest', 'org.freedesktop.secrets', '--object-path',
    '/org/freedesktop/secrets', '--method', 'org.freedesktop.Secret.Service.Lock',
    "['/org/freedesktop/secrets/collection/login']"], { timeout: 10000 });
  const driver = await Driver.start();
  let session;
  try {
    session = await driver.newSession();
    await expectNoKeyring(session, /^Couldn't access platform secure storage: .*locked/);
  } finally {
    await closeApp(session).catch(() => undefined);
    await driver.stop();
  }
});

// The live dictation endpoint, scripted to fail once the app has streamed
// five frames of the microphone.
const LIVE_FAULTS = [
  {
    name: 'closes the connection',
    steps: [{ close: 1000 }],
    heard: [{ event: 'dictate-live://error', payload: { reason: 'network', message: 'connection closed by server' } }],
  },
  {
    // Stops reading: not even the pong to the app's keep-alive ping comes back.
    name: 'stalls',
    steps: [{ stall: true }],
    heard: [{ event: 'dictate-live://error', payload: { reason: 'network', message: 'connection timed out' } }],
  },
  {
    // A frame with a reserved opcode.
    name: 'sends bytes that are no WebSocket frame',
    steps: [{ raw: 'jwA=' }],
    heard: [{ event: 'dictate-live://error', payload: { reason: 'network', message: /^invalid data from server: / } }],
  },
  {
    // Messages that mean nothing are passed over; the session goes on.
    name: 'sends messages that mean nothing',
    steps: [{ text: 'not json' }, { binary: 'AAECAw==' }, { json: { type: 'mystery' } }, { json: { type: 'partial', text: 'still here' } }],
    heard: [{ event: 'dictate-live://result', payload: { text: 'still here', isFinal: false } }],
  },
];

test('the live dictation endpoint failing mid-stream: the page hears it once, the app answers and dictates again', async () => {
  const driver = await Driver.start({ env: { TALLYFERN_API_WS: `${fake.base.replace('http', 'ws')}/ws/dictate` } });
  let session;
  try {
    session = await driver.newSession();
    await session.exec(`
      window.__live = [];
      for (const name of ['dictate-live://result', 'dictate-live://error'])
        window.__TALLYFERN__.listen(name, (e) => window.__live.push({ event: e.event, payload: e.payload }));`);
    for (const c of LIVE_FAULTS) {
      await fake.reset();
      await fake.config({ liveDictation: { afterFrames: { 5: c.steps } } });
      await session.exec('window.__live.length = 0');
      assert.deepEqual(await session.invoke('dictate_stream_start', { token: 't' }), { ok: true, value: null }, c.name);
      const heard = await waitFor(`what the page hears when the endpoint ${c.name}`, async () => {
        const got = await session.exec('return window.__live');
        return got.length >= c.heard.length && got;
      }, { timeout: 20000 });
      assert.equal(heard.length, c.heard.length, `${c.name}: ${JSON.stringify(heard)}`);
      c.heard.forEach((want, i) => {
        assert.equal(heard[i].event, want.event, c.name);
        for (const [k, v] of Object.entries(want.payload)) {
          if (v instanceof RegExp) assert.match(heard[i].payload[k], v, c.name);
          else assert.equal(heard[i].payload[k], v, `${c.name}: ${k}`);
        }
      });
      assert.deepEqual(await answersAtOnce(session, 'dictate_stream_stop', {}, 3000), { ok: true, value: null }, c.name);
      assert.equal((await answersAtOnce(session, 'get_recording_status')).ok, true, c.name);
    }
  } finally {
    await session?.invoke('dictate_stream_stop').catch(() => undefined);
    await closeApp(session).catch(() => undefined);
    await driver.stop();
  }
});
