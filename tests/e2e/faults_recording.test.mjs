// Faults while recording, with the real app: the process ended by a signal
// (SIGTERM, SIGINT and SIGHUP let it finish its files; SIGKILL does not, but
// a paused recording has nothing left to finish) and a disk that fills up. Each ends in a report, a readable WAV file whose
// sizes agree with the file, and an app that answers (or has ended as asked).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, rmSync, statfsSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { Driver, appPids, waitFor } from './lib/driver.mjs';
import { closeApp } from './lib/app.mjs';
import { assertFinished, loudestSecondRms, play, readWavHeader, writeTone } from './lib/audio.mjs';
import { ownMounts } from './lib/desktop.mjs';

const DATA_DIR = join(process.env.XDG_DATA_HOME, 'org.tallyfern.desktop');
const TONE_RMS = 0.5 / Math.SQRT2;

let driver;
let monoTone;
let stereoTone;

before(async () => {
  driver = await Driver.start({ captureStderr: true });
  monoTone = writeTone(join(process.env.TF_DESKTOP_ROOT, 'fault-tone-mono.wav'), { seconds: 30 });
  stereoTone = writeTone(join(process.env.TF_DESKTOP_ROOT, 'fault-tone-stereo.wav'), { seconds: 30, channels: 2 });
});

after(async () => {
  await closeApp(running).catch(() => undefined);
  await driver?.stop();
});

// The app of the last test when it still runs (a start is slow), else a new one.
let running;
async function appSession() {
  if (!running || appPids().length === 0) running = await driver.newSession();
  return running;
}

// What the app wrote to standard error since `mark` (a length of it).
const stderrSince = (mark) => driver.stderr.slice(mark);

// The recorders' start and stop commands, and where each plays its tone.
const RECORDERS = {
  mic: { start: 'start_audio_recording', stop: 'stop_audio_recording', status: 'get_recording_status', target: 'mic-in' },
  system: {
    start: 'start_system_audio_recording',
    stop: 'stop_system_audio_recording',
    status: 'get_system_audio_status',
    target: 'test-sink',
  },
};

// Plays the tones and starts the recorders; answers their files, the
// players and when the last recorder answered.
async function startRecording(session, which) {
  const players = which.map((r) => play(RECORDERS[r].target, r === 'mic' ? monoTone : stereoTone));
  const files = {};
  for (const r of which) {
    const answer = await session.invoke(RECORDERS[r].start);
    assert.equal(answer.ok, true, `${r}: ${answer.error}`);
    files[r] = answer.value;
  }
  return { files, players, startedAt: Date.now() };
}

function assertTone(file) {
  const rms = loudestSecondRms(file);
  assert.ok(Math.abs(rms - TONE_RMS) < 0.05, `the tone is in ${file} (RMS ${rms})`);
}

async function waitForAppEnd(what) {
  await waitFor(what, () => appPids().length === 0, { timeout: 15000 });
}

// First, while the app is still the one it started as.
test('a disk that fills mid-recording: stop answers, the file holds what fit, the app records again', async (t) => {
  if (!ownMounts) return t.skip('needs a desktop with mounts of its own (run as root)');
  const session = await appSession();
  // The data directory on a small disk of its own, from now on.
  mkdirSync(DATA_DIR, { recursive: true });
  execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=4m', 'tmpfs', DATA_DIR]);
  try {
    // Room for about 2.5 s of 48 kHz stereo.
    const free = () => {
      const s = statfsSync(DATA_DIR);
      return s.bavail * s.bsize;
    };
    const filler = join(DATA_DIR, 'filler');
    writeFileSync(filler, Buffer.alloc(Math.max(0, free() - 480 * 1024)));
    const mark = driver.stderr.length;
    const { files, players } = await startRecording(session, ['mic']);
    await waitFor('the disk to fill', () => free() === 0, { timeout: 10000 });
    await sleep(1000);
    // The app answers while its file cannot grow.
    const t0 = Date.now();
    const status = await session.invoke('get_recording_status');
    assert.equal(status.ok, true);
    assert.equal(status.value.is_recording, true);
    assert.ok(Date.now() - t0 < 1000, `status took ${Date.now() - t0} ms`);

    const stopped = await session.invoke('stop_audio_recording');
    for (const p of players) await p.stop();
    assert.equal(stopped.ok, true, stopped.error);
    assert.equal(stopped.value.file_path, files.mic);
    await waitFor('the report', () => /recording cut short: No space left on device \(os error 28\)/.test(stderrSince(mark)));
    const w = assertFinished(files.mic);
    assert.ok(w.seconds > 1.5 && w.seconds < stopped.value.duration_seconds, `${w.seconds} s of ${stopped.value.duration_seconds} s`);
    assertTone(files.mic);

    // With room again, the next recording is whole.
    rmSync(filler);
    const again = await startRecording(session, ['mic']);
    // A loaded machine can take a while to deliver the first blocks.
    await waitFor('the next recording to hold 0.6 s', () => readWavHeader(again.files.mic).secondsOnDisk > 0.6, {
      timeout: 10000,
    });
    const next = await session.invoke('stop_audio_recording');
    for (const p of again.players) await p.stop();
    assert.equal(next.ok, true, next.error);
    assert.ok(assertFinished(again.files.mic).seconds > 0.5);
  } finally {
    execFileSync('umount', ['-l', DATA_DIR]);
  }
});

const ENDINGS = [
  { signal: 'SIGTERM', recorders: ['mic', 'system'], recordMs: 3000 },
  { signal: 'SIGINT', recorders: ['mic'], recordMs: 1500 },
  { signal: 'SIGHUP', recorders: ['system'], recordMs: 1500 },
];

for (const c of ENDINGS) {
  test(`${c.signal} while recording (${c.recorders.join(' and ')}) finishes every file, then ends the app`, async () => {
    const session = await appSession();
    const mark = driver.stderr.length;
    const { files, players, startedAt } = await startRecording(session, c.recorders);
    await sleep(c.recordMs);
    const [pid] = appPids();
    process.kill(pid, c.signal);
    const recorded = (Date.now() - startedAt) / 1000;
    await waitForAppEnd(`the app to end after ${c.signal}`);
    await session.delete().catch(() => undefined);
    for (const p of players) await p.stop();

    const said = stderrSince(mark);
    assert.match(said, new RegExp(`\\[app\\] ${c.signal} received: finishing recordings, then ending`));
    const n = c.recorders.length;
    assert.match(said, new RegExp(`\\[app\\] ${n} recording${n === 1 ? '' : 's'} finished`));
    for (const r of c.recorders) {
      const w = assertFinished(files[r]);
      // All of it: from the start's answer (the device was already running)
      // to the signal, and the moment it took to finish.
      assert.ok(w.seconds > recorded - 1 && w.seconds < recorded + 1.5, `${r}: ${w.seconds} s of ${recorded} s`);
      assertTone(files[r]);
    }
  });
}

test('SIGKILL after 5 s leaves readable files missing at most their last 2 s', async () => {
  const session = await appSession();
  const { files, players, startedAt } = await startRecording(session, ['mic', 'system']);
  await sleep(5000);
  const [pid] = appPids();
  process.kill(pid, 'SIGKILL');
  const recorded = (Date.now() - startedAt) / 1000;
  await waitForAppEnd('the app to end after SIGKILL');
  await session.delete().catch(() => undefined);
  for (const p of players) await p.stop();

  for (const [r, file] of Object.entries(files)) {
    const w = readWavHeader(file);
    // The header never names more than the file holds, only whole frames,
    // and at most 2 s less than what reached the disk.
    assert.ok(w.dataSize <= w.bytesOnDisk, `${r}: header ${w.dataSize} > file ${w.bytesOnDisk}`);
    assert.equal(w.riffSize, w.dataOffset - 8 + w.dataSize, `${r}: RIFF size`);
    assert.equal(w.dataSize % w.blockAlign, 0, `${r}: whole frames`);
    assert.ok(w.secondsOnDisk - w.seconds <= 2, `${r}: header ${w.seconds} s, file ${w.secondsOnDisk} s`);
    assert.ok(w.seconds >= recorded - 2.5, `${r}: header ${w.seconds} s of ${recorded} s recorded`);
    assertTone(file);
  }
});

test('SIGKILL while paused leaves the whole recording up to the pause', async () => {
  const session = await appSession();
  const { files, players } = await startRecording(session, ['mic']);
  await waitFor('a second and a half recorded', async () => {
    const s = (await session.invoke('get_recording_status')).value;
    return s.duration_seconds >= 1.5 && s.audio_level > 0.2;
  });
  const paused = await session.invoke('toggle_pause_recording');
  assert.equal(paused.value, true, paused.error);
  // The duration stands still from the pause on: it is what the file holds.
  const atPause = (await session.invoke('get_recording_status')).value;
  const [pid] = appPids();
  process.kill(pid, 'SIGKILL');
  await waitForAppEnd('the app to end after SIGKILL');
  await session.delete().catch(() => undefined);
  for (const p of players) await p.stop();

  const w = assertFinished(files.mic);
  // Less only the first block's delay, which a loaded machine stretches.
  assert.ok(
    w.seconds > atPause.duration_seconds - 1.2 && w.seconds <= atPause.duration_seconds + 0.15,
    `${w.seconds} s in the file, ${atPause.duration_seconds} s recorded before the pause`,
  );
  assertTone(files.mic);
});
