// Faults of the desktop's audio while the real app records: a hung PipeWire
// daemon while a recording starts, the microphone's source removed
// mid-recording with nothing to take its place, and the PipeWire daemon
// killed mid system-audio capture. Each ends in a report (a finished WAV
// file with what was recorded before, or the start's error) and an app that
// answers meanwhile. (They break this desktop's audio for good, so they run
// in a file of their own.)
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { closeSync, constants as fsConstants, existsSync, openSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { Driver, appPids, waitFor } from './lib/driver.mjs';
import { closeApp } from './lib/app.mjs';
import { loudestSecondRms, play, readWavHeader, writeTone } from './lib/audio.mjs';
import { desktopPids, destroyPipewireObject, pipewireNodeId } from './lib/desktop.mjs';

const TONE_RMS = 0.5 / Math.SQRT2;

let driver;
let session;
let wireplumber;

before(async () => {
  driver = await Driver.start({ captureStderr: true });
  session = await driver.newSession();
});

after(async () => {
  await closeApp(session).catch(() => undefined);
  await driver?.stop();
  wireplumber?.kill();
});

const stderrSince = (mark) => driver.stderr.slice(mark);

// A command answered, and quickly: the app is not stuck.
async function answersAtOnce(command) {
  const t0 = Date.now();
  const r = await session.invoke(command);
  assert.ok(Date.now() - t0 < 1000, `${command} took ${Date.now() - t0} ms`);
  return r;
}

function assertFinishedWithTone(file, atLeastSeconds) {
  const w = readWavHeader(file);
  assert.equal(w.riffSize, w.fileSize - 8, `RIFF size of ${file}`);
  assert.equal(w.dataSize, w.bytesOnDisk, `data size of ${file}`);
  assert.ok(w.seconds >= atLeastSeconds, `${w.seconds} s in ${file}`);
  const rms = loudestSecondRms(file);
  assert.ok(Math.abs(rms - TONE_RMS) < 0.05, `the tone is in ${file} (RMS ${rms})`);
}

// The recorders' commands; what a second start answers while one runs, and
// what a start answers when its stream does not run in time (so does a stop
// that came while it waited).
const RECORDERS = {
  microphone: {
    start: 'start_audio_recording',
    stop: 'stop_audio_recording',
    status: 'get_recording_status',
    busy: 'Already recording',
    late: 'The microphone did not start within 5 seconds',
  },
  'system audio': {
    start: 'start_system_audio_recording',
    stop: 'stop_system_audio_recording',
    status: 'get_system_audio_status',
    busy: 'System audio recording already in progress',
    late: 'The PipeWire capture did not start within 5 seconds',
  },
};

// Starts `recorder` in the page of `on` while its device or server hangs:
// meanwhile its status and a second start must answer at once (timed in the
// page), and the start must answer its error after all. With `stop`, a stop
// sent meanwhile waits for that outcome and answers the same error: it
// cannot answer a recording that never ran. Answers the path the starting
// recorder reported.
async function startWhileHung(on, name, stop) {
  const r = RECORDERS[name];
  const what = `${name}${stop ? ', stopped while it starts' : ''}`;
  const a = await on.execAsync(
    `const [r, stop, done] = arguments;
     const b = window.__TALLYFERN__;
     const settle = (p) => p.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }));
     const timed = async (command) => {
       const t0 = performance.now();
       const a = await settle(b.invoke(command, {}));
       return { ...a, ms: performance.now() - t0 };
     };
     window.__start = null;
     settle(b.invoke(r.start, {})).then((a) => { window.__start = a; });
     (async () => {
       const status = await timed(r.status);
       const again = await timed(r.start);
       const stopped = stop ? await timed(r.stop) : null;
       done({ status, again, stopped });
     })();`,
    [r, stop],
  );
  assert.equal(a.status.ok, true, `${what}: ${a.status.error}`);
  assert.ok(a.status.ms < 1000, `${what}: the status took ${Math.round(a.status.ms)} ms`);
  assert.equal(a.status.value.is_recording, true, `${what}: the starting recorder is taken`);
  assert.equal(a.again.error, r.busy, what);
  assert.ok(a.again.ms < 1000, `${what}: the second start took ${Math.round(a.again.ms)} ms`);
  if (stop) {
    assert.equal(a.stopped.ok, false, `${what}: the stop answered ${JSON.stringify(a.stopped.value)}`);
    assert.equal(a.stopped.error, r.late, what);
    assert.ok(a.stopped.ms > 3000, `${what}: the stop answered after ${Math.round(a.stopped.ms)} ms, before its start`);
  }
  const started = await waitFor(`the ${what} start to answer`, () => on.exec('return window.__start'), {
    timeout: 20000,
  });
  assert.equal(started.ok, false, `${what}: the start answered ${JSON.stringify(started.value)}`);
  assert.equal(started.error, r.late, what);
  const after = await on.invoke(r.status);
  assert.equal(after.value.is_recording, false, what);
  return a.status.value.file_path;
}

test('a system-audio start while PipeWire hangs holds nothing up, and answers its error', async () => {
  const daemon = desktopPids('pipewire');
  assert.ok(daemon.length > 0, 'the PipeWire daemon runs');
  for (const pid of daemon) process.kill(pid, 'SIGSTOP');
  try {
    for (const stop of [false, true]) await startWhileHung(session, 'system audio', stop);
  } finally {
    for (const pid of daemon) process.kill(pid, 'SIGCONT');
  }
});

async function stopProcess(name) {
  for (const pid of desktopPids(name)) process.kill(pid, 'SIGKILL');
  await waitFor(`${name} to end`, () => desktopPids(name).length === 0);
}

test('the microphone source removed mid-recording, nothing to take over: reported, level 0, the file keeps the rest', async () => {
  const tone = writeTone(join(process.env.TF_DESKTOP_ROOT, 'mic-gone-tone.wav'), { seconds: 20 });
  const feed = play('mic-in', tone);
  const mark = driver.stderr.length;
  const started = await session.invoke('start_audio_recording');
  assert.equal(started.ok, true, started.error);
  await waitFor('the tone in the level', async () => (await session.invoke('get_recording_status')).value.audio_level > 0.2);
  await sleep(1000);

  // No session manager to move the stream elsewhere, then the source goes.
  await stopProcess('wireplumber');
  destroyPipewireObject(pipewireNodeId('test-mic'));
  await waitFor('the report', () =>
    /Recording stream error: no audio from the input device for 2 seconds/.test(stderrSince(mark)),
  );
  const status = await answersAtOnce('get_recording_status');
  assert.equal(status.value.is_recording, true);
  assert.equal(status.value.audio_level, 0);

  const stopped = await answersAtOnce('stop_audio_recording');
  await feed.stop();
  assert.equal(stopped.ok, true, stopped.error);
  assertFinishedWithTone(started.value, 1);

  // Back to a desktop with a session manager, for the next fault.
  wireplumber = spawn('wireplumber', [], { stdio: 'ignore' });
  await waitFor('WirePlumber', () => {
    try {
      return execFileSync('wpctl', ['inspect', '@DEFAULT_AUDIO_SINK@'], { encoding: 'utf8', timeout: 5000 }).includes(
        'node.name = "test-sink"',
      );
    } catch {
      return false;
    }
  }, { timeout: 30000 });
});

test('PipeWire killed mid system-audio capture: reported, level 0, the file keeps what came before', async () => {
  const tone = writeTone(join(process.env.TF_DESKTOP_ROOT, 'sink-tone.wav'), { seconds: 20, channels: 2 });
  const feed = play('test-sink', tone);
  const mark = driver.stderr.length;
  const started = await session.invoke('start_system_audio_recording', {});
  assert.equal(started.ok, true, started.error);
  await waitFor('the tone in the level', async () => (await session.invoke('get_system_audio_status')).value.audio_level > 0.2);
  await sleep(1000);

  await stopProcess('pipewire');
  await waitFor('the report', () => /\[SystemAudio Linux\] the capture lost PipeWire \(/.test(stderrSince(mark)));
  const status = await answersAtOnce('get_system_audio_status');
  assert.equal(status.value.is_recording, true);
  assert.equal(status.value.audio_level, 0);

  // Stop answers as usual: the recording up to the loss is the file.
  const stopped = await session.invoke('stop_system_audio_recording');
  await feed.stop();
  assert.equal(stopped.ok, true, stopped.error);
  assert.equal(stopped.value.file_path, started.value);
  assertFinishedWithTone(started.value, 1);

  // Without a daemon a new capture says why it cannot start.
  const again = await answersAtOnce('start_system_audio_recording');
  assert.equal(again.ok, false);
  assert.match(again.error, /^Failed to connect to PipeWire daemon: .*Is PipeWire running\?/);
  assert.equal((await answersAtOnce('get_system_audio_status')).value.is_recording, false);
});

// Last: a fresh app whose microphone is a device that hangs as it opens (an
// ALSA device reading a FIFO that nothing writes yet), as a hung sound
// server can hold a device; PipeWire under SIGSTOP does not hold ALSA's
// default device at its opening.
test('a microphone start while its device hangs holds nothing up, and answers its error', async () => {
  await closeApp(session);
  session = null;
  const fifo = join(process.env.TF_DESKTOP_ROOT, 'hung-mic.fifo');
  execFileSync('mkfifo', [fifo]);
  const asoundrc = join(process.env.HOME, '.asoundrc');
  writeFileSync(asoundrc, `pcm.tf_hung_mic { type file slave.pcm null file "/dev/null" infile "${fifo}" format raw }\n`);
  const hung = await Driver.start({ env: { ALSA_DEFAULT_INPUT: 'tf_hung_mic' } });
  let on;
  try {
    on = await hung.newSession();
    const files = [];
    for (const stop of [false, true]) files.push(await startWhileHung(on, 'microphone', stop));
    // The device answers at last: the recordings that never ran leave no file.
    closeSync(openSync(fifo, fsConstants.O_WRONLY | fsConstants.O_NONBLOCK));
    await waitFor('the recordings that never ran to leave no file', () => files.every((f) => !existsSync(f)));
    assert.equal((await on.invoke('get_recording_status')).value.is_recording, false);
  } finally {
    await closeApp(on).catch(() => undefined);
    await hung.stop();
    rmSync(asoundrc, { force: true });
  }
});
