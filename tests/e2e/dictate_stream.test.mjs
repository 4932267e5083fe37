// Cloud dictation through the real app: the page starts and stops the live
// session with its commands and hears the results as events, against the
// loopback fake of the live dictation endpoint.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { createInterface } from 'node:readline';
import { Driver, waitFor } from './lib/driver.mjs';

let fake;
let base;
let driver;
let session;

before(async () => {
  fake = spawn('node', [`${process.env.TF_SOURCE_DIR}/tests/fakes/fake-service.mjs`, '--port', '0'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const [line] = await once(createInterface({ input: fake.stdout }), 'line');
  base = `http://127.0.0.1:${line.split(' ')[1]}`;
  // The app inherits its environment from the driver.
  process.env.TALLYFERN_API_WS = `${base.replace('http', 'ws')}/ws/dictate`;
  driver = await Driver.start();
  session = await driver.newSession();
});

after(async () => {
  await session?.invoke('dictate_stream_stop');
  await session?.delete();
  await driver?.stop();
  fake?.kill();
});

const configure = (config) => fetch(`${base}/__fake/config`, { method: 'POST', body: JSON.stringify(config) });
const connections = async () => (await (await fetch(`${base}/__fake/received`)).json()).filter((r) => r.websocket);

test('the page starts a session, hears its results in order and stops it', async () => {
  await configure({
    liveDictation: {
      afterAuth: [{ json: { type: 'partial', text: 'hello' } }, { json: { type: 'final', text: 'hello there' } }],
    },
  });
  await session.exec(`
    window.__liveEvents = [];
    for (const name of ['dictate-live://result', 'dictate-live://error'])
      window.__TALLYFERN__.listen(name, (e) => window.__liveEvents.push({ event: e.event, payload: e.payload }));
  `);
  assert.deepEqual(await session.invoke('dictate_stream_start', { token: 'page-token' }), { ok: true, value: null });
  const events = await waitFor('two results', async () => {
    const got = await session.exec('return window.__liveEvents');
    return got.length >= 2 && got;
  });
  assert.deepEqual(events, [
    { event: 'dictate-live://result', payload: { text: 'hello', isFinal: false } },
    { event: 'dictate-live://result', payload: { text: 'hello there', isFinal: true } },
  ]);
  assert.deepEqual(await session.invoke('dictate_stream_start', { token: 'page-token' }), {
    ok: false,
    error: 'A dictation session is already running',
  });
  assert.deepEqual(await session.invoke('dictate_stream_stop'), { ok: true, value: null });

  // The fake notes the close frame when its side of the socket has closed,
  // which may be a moment after the stop answered.
  const conn = await waitFor('the close frame', async () => {
    const [c] = await connections();
    return c?.websocket.frames.at(-1)?.code !== undefined && c;
  });
  assert.equal(conn.websocket.frames[0].text, '{"token":"page-token","type":"auth"}');
  const last = conn.websocket.frames.slice(-2);
  assert.deepEqual(last.map((f) => f.text ?? f.code), ['{"type":"close"}', 1000]);
  assert.deepEqual(await session.invoke('dictate_stream_stop'), { ok: true, value: null });
});

test('the token argument is required and must be a string', async () => {
  assert.deepEqual(await session.invoke('dictate_stream_start', {}), {
    ok: false,
    error: 'invalid args `token` for command `dictate_stream_start`: command dictate_stream_start missing required key token',
  });
  const wrong = await session.invoke('dictate_stream_start', { token: 5 });
  assert.equal(wrong.ok, false);
  assert.match(wrong.error, /^invalid args `token` for command `dictate_stream_start`: /);
});

test('the level and elapsed time of the dictation capture are numbers', async () => {
  assert.deepEqual(await session.invoke('dictate_current_rms'), { ok: true, value: 0 });
  assert.deepEqual(await session.invoke('dictate_current_duration_ms'), { ok: true, value: 0 });
});
