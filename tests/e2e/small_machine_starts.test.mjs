// The real app on a two-processor machine (its processors limited to 0 and
// 1, and /sys/devices/system/cpu/online reading "0-1" in this desktop), with
// both recorders waiting for audio that hangs: the PipeWire daemon stopped
// and a microphone whose device never opens. Their waits must hold no
// thread that other commands need, so a refused upload still answers at
// once, and a stop sent meanwhile must answer what is true.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { closeSync, constants as fsConstants, existsSync, openSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Driver, appPids, waitFor } from './lib/driver.mjs';
import { closeApp } from './lib/app.mjs';
import { assertFinished } from './lib/audio.mjs';
import { desktopPids } from './lib/desktop.mjs';

const MIC_LATE = 'The microphone did not start within 5 seconds';
const SYSTEM_LATE = 'The PipeWire capture did not start within 5 seconds';

const root = process.env.TF_DESKTOP_ROOT;
const fifo = join(root, 'hung-mic.fifo');
const asoundrc = join(process.env.HOME, '.asoundrc');
let driver;
let session;

before(async () => {
  execFileSync('mkfifo', [fifo]);
  writeFileSync(asoundrc, `pcm.tf_hung_mic { type file slave.pcm null file "/dev/null" infile "${fifo}" format raw }\n`);
  driver = await Driver.start({ env: { ALSA_DEFAULT_INPUT: 'tf_hung_mic' } });
  session = await driver.newSession();
});

after(async () => {
  await closeApp(session).catch(() => undefined);
  await driver?.stop();
  rmSync(asoundrc, { force: true });
});

function hangDaemon() {
  const pids = desktopPids('pipewire');
  assert.ok(pids.length > 0, 'the PipeWire daemon runs');
  for (const pid of pids) process.kill(pid, 'SIGSTOP');
  return () => pids.forEach((pid) => process.kill(pid, 'SIGCONT'));
}

// Runs `script` in the page with `invoke` (settled: {ok, value | error, ms},
// timed in the page) and `later` (the same, not awaited).
function inPage(script, args = []) {
  return session.execAsync(
    `const b = window.__TALLYFERN__;
     const invoke = async (command, payload = {}) => {
       const t0 = performance.now();
       const a = await b.invoke(command, payload).then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }));
       return { ...a, ms: performance.now() - t0 };
     };
     const done = arguments[arguments.length - 1];
     (async () => { ${script} })().then(done, (e) => done({ thrown: String(e) }));`,
    args,
  );
}

test('the app sees two processors', () => {
  assert.equal(readFileSync('/sys/devices/system/cpu/online', 'utf8').trim(), '0-1');
  const [pid] = appPids();
  assert.ok(pid, 'the app runs');
  const allowed = /^Cpus_allowed_list:\s*(\S+)$/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1];
  assert.equal(allowed, '0-1');
});

test('both recorders waiting for hung audio: a refused upload answers at once, and each stop answers its start\'s error', async () => {
  const resume = hangDaemon();
  let a;
  try {
    a = await inPage(
      `const [missing] = arguments;
       const refuse = () => invoke('upload_file_to_presigned_url',
         { filePath: missing, uploadUrl: 'http://127.0.0.1:9/put', contentType: 'audio/wav' });
       const micStart = invoke('start_audio_recording');
       const systemStart = invoke('start_system_audio_recording', { wantVideo: false });
       const refusedWhileStarting = await refuse();
       const micStatus = await invoke('get_recording_status');
       const systemStatus = await invoke('get_system_audio_status');
       const micStop = invoke('stop_audio_recording');
       const systemStop = invoke('stop_system_audio_recording');
       const refusedWhileStopping = await refuse();
       return { refusedWhileStarting, refusedWhileStopping, micStatus, systemStatus,
                micStart: await micStart, systemStart: await systemStart,
                micStop: await micStop, systemStop: await systemStop };`,
      [join(root, 'no-such-recording.wav')],
    );
  } finally {
    resume();
  }
  assert.equal(a.thrown, undefined, a.thrown);
  console.log(`refused uploads: ${Math.round(a.refusedWhileStarting.ms)} ms while both start, ` +
    `${Math.round(a.refusedWhileStopping.ms)} ms while both stop; stops answered after ` +
    `${Math.round(a.micStop.ms)} ms (microphone), ${Math.round(a.systemStop.ms)} ms (system audio)`);
  for (const name of ['refusedWhileStarting', 'refusedWhileStopping']) {
    const r = a[name];
    assert.equal(r.ok, false, name);
    assert.equal(r.error, `file does not exist: ${join(root, 'no-such-recording.wav')}`, name);
    assert.ok(r.ms < 1000, `${name}: the refused upload took ${Math.round(r.ms)} ms`);
  }
  assert.equal(a.micStatus.value.is_recording, true, 'the microphone is taken while it starts');
  assert.equal(a.systemStatus.value.is_recording, true, 'the system audio is taken while it starts');
  assert.ok(a.micStatus.ms < 1000 && a.systemStatus.ms < 1000, 'the statuses answer at once');

  // Neither recording ran: each start says so after its time limit, and so
  // does the stop that came while it waited (not a path that never fills).
  assert.deepEqual([a.micStart.ok, a.micStart.error], [false, MIC_LATE]);
  assert.deepEqual([a.systemStart.ok, a.systemStart.error], [false, SYSTEM_LATE]);
  assert.deepEqual([a.micStop.ok, a.micStop.error], [false, MIC_LATE]);
  assert.deepEqual([a.systemStop.ok, a.systemStop.error], [false, SYSTEM_LATE]);
  assert.equal((await session.invoke('get_recording_status')).value.is_recording, false);
  assert.equal((await session.invoke('get_system_audio_status')).value.is_recording, false);

  // The device answers at last; the recordings that never ran leave no file.
  closeSync(openSync(fifo, fsConstants.O_WRONLY | fsConstants.O_NONBLOCK));
  for (const path of [a.micStatus.value.file_path, a.systemStatus.value.file_path])
    await waitFor(`${path} to go`, () => !existsSync(path));
});

test('a system-audio stop while its start waits for the daemon: once the stream comes up, the file stays with its length', async () => {
  const resume = hangDaemon();
  let resumed = false;
  try {
    const a = await inPage(
      `const start = invoke('start_system_audio_recording', {});
       const stop = invoke('stop_system_audio_recording');
       const refused = await invoke('upload_file_to_presigned_url',
         { filePath: '', uploadUrl: 'http://127.0.0.1:9/put', contentType: 'audio/wav' });
       window.__stop = null;
       stop.then((s) => { window.__stop = s; });
       window.__start = null;
       start.then((s) => { window.__start = s; });
       return { refused };`,
    );
    assert.equal(a.thrown, undefined, a.thrown);
    assert.equal(a.refused.ok, false);
    assert.ok(a.refused.ms < 1000, `the refused upload took ${Math.round(a.refused.ms)} ms`);
    await new Promise((r) => setTimeout(r, 1000));
    assert.equal(await session.exec('return window.__stop'), null, 'the stop waits for its start');
    resume();
    resumed = true;
    const started = await waitFor('the start', () => session.exec('return window.__start'));
    const stopped = await waitFor('the stop', () => session.exec('return window.__stop'));
    assert.equal(started.ok, true, started.error);
    assert.equal(stopped.ok, true, stopped.error);
    assert.equal(stopped.value.file_path, started.value);
    assert.equal(stopped.value.is_recording, false);
    // From the launch, the second it hung included; at least the file's length.
    assert.ok(stopped.value.duration_seconds > 0.9 && stopped.value.duration_seconds < 5,
      `duration ${stopped.value.duration_seconds}`);
    await new Promise((r) => setTimeout(r, 500));
    const w = assertFinished(started.value);
    assert.ok(w.seconds <= stopped.value.duration_seconds + 0.05, `${w.seconds} s in the file`);
  } finally {
    if (!resumed) resume();
  }
});
