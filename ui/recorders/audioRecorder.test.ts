import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setToken } from '../api/ApiClient';
import { FakeBridge, installFakeBridge, json } from '../testing/fakes';
import { AudioRecorder, ENDED_UNEXPECTEDLY, MICROPHONE_SETTINGS_URL, type RecorderMode } from './audioRecorder';
import { METER_BARS } from './meter';

// A stand-in for the native recorders: the status the commands answer,
// and a level for each status poll.
interface FakeRecorder {
  st: { is_recording: boolean; is_paused: boolean; duration_seconds: number; file_path: string | null; audio_level: number };
  level: () => number;
}

function fakeRecorder(bridge: FakeBridge, mode: RecorderMode, path = '/data/org.tallyfern.desktop/recording_20250131_235959.wav'): FakeRecorder {
  const r: FakeRecorder = {
    st: { is_recording: false, is_paused: false, duration_seconds: 0, file_path: null, audio_level: 0 },
    level: () => 0,
  };
  const names =
    mode === 'voice'
      ? { start: 'start_audio_recording', stop: 'stop_audio_recording', status: 'get_recording_status' }
      : { start: 'start_system_audio_recording', stop: 'stop_system_audio_recording', status: 'get_system_audio_status' };
  let started = 0;
  bridge.answers[names.start] = () => {
    if (r.st.is_recording) throw mode === 'voice' ? 'Already recording' : 'System audio recording already in progress';
    Object.assign(r.st, { is_recording: true, is_paused: false, duration_seconds: 0, file_path: path });
    started = Date.now();
    return path;
  };
  bridge.answers[names.status] = () => {
    if (r.st.is_recording) {
      r.st.duration_seconds = (Date.now() - started) / 1000;
      r.st.audio_level = r.level();
    }
    const { is_paused, ...rest } = r.st;
    return mode === 'voice' ? { ...r.st } : { ...rest, media_type: 'audio' };
  };
  bridge.answers[names.stop] = () => {
    if (!r.st.is_recording) throw 'Not recording';
    r.st.is_recording = false;
    r.st.duration_seconds = (Date.now() - started) / 1000;
    return { ...r.st, is_paused: false, audio_level: 0 };
  };
  bridge.answers.toggle_pause_recording = () => {
    if (!r.st.is_recording) throw 'Not recording';
    r.st.is_paused = !r.st.is_paused;
    return r.st.is_paused;
  };
  bridge.answers.upload_file_to_presigned_url = () => null;
  bridge.answers.delete_local_file = () => null;
  bridge.answers['plugin:shell|open'] = () => {
    throw 'Scoped shell IO error: the URL is not allowed';
  };
  return r;
}

// The service: what it was asked, with the JSON bodies.
function fakeService(answers: Record<string, () => Response> = {}) {
  const requests: Array<{ method: string; path: string; body: unknown }> = [];
  vi.stubGlobal('fetch', async (input: RequestInfo | URL, init?: RequestInit) => {
    const path = new URL(String(input)).pathname.replace(/^\//, '');
    const method = init?.method ?? 'GET';
    requests.push({ method, path, body: init?.body ? JSON.parse(String(init.body)) : undefined });
    const a = answers[`${method} ${path}`];
    if (a) return a();
    if (path === 'recordings') return json({ recording: { id: 'rec-7' } });
    if (path === 'recordings/presign') return json({ uploadUrl: 'http://127.0.0.1:47802/storage/rec-7?X-Signature=s' });
    if (path === 'processing/start') return json({ ok: true });
    return json({ error: 'unexpected' }, 500);
  });
  return requests;
}

let bridge: FakeBridge;
beforeEach(() => {
  vi.useFakeTimers();
  bridge = installFakeBridge();
  setToken('tok');
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const called = (name: string) => bridge.calls.filter(([c]) => c === name);

describe('audio recorder, voice', () => {
  it('polls every 100 ms into the timer and meter, then stops and uploads the WAV natively with the checkpoints', async () => {
    const mic = fakeRecorder(bridge, 'voice');
    mic.level = () => 0.2;
    const requests = fakeService();
    const rec = new AudioRecorder('voice');
    const progress: number[] = [];
    rec.subscribe((s) => {
      if (progress.at(-1) !== s.progress) progress.push(s.progress);
    });

    await rec.start();
    expect(rec.state.recording).toBe(true);
    expect(rec.state.filePath).toBe('/data/org.tallyfern.desktop/recording_20250131_235959.wav');
    await vi.advanceTimersByTimeAsync(1000);
    expect(called('get_recording_status')).toHaveLength(10);
    expect(rec.state.elapsed).toBeCloseTo(1, 5);
    expect(rec.state.levels).toHaveLength(METER_BARS);
    expect(rec.state.levels.slice(-10)).toEqual(new Array(10).fill(0.2));
    expect(rec.state.levels.slice(0, 30)).toEqual(new Array(30).fill(0));
    expect(rec.state.mutedDialog).toBe(false);

    await vi.advanceTimersByTimeAsync(11200);
    await rec.stop();
    await vi.advanceTimersByTimeAsync(0);
    expect(rec.state).toMatchObject({ recording: false, uploading: false, uploaded: true, progress: 100, error: '' });
    expect(rec.state.elapsed).toBeCloseTo(12.2, 5);
    expect(progress).toEqual([0, 10, 20, 30, 85, 100]);

    expect(requests.map((r) => `${r.method} ${r.path}`)).toEqual(['POST recordings', 'POST recordings/presign', 'POST processing/start']);
    const created = requests[0].body as Record<string, unknown>;
    expect(created).toEqual({ title: expect.stringMatching(/^Audio Recording \S/), durationSeconds: 13, type: 'memo' });
    expect(requests[1].body).toEqual({ recordingId: 'rec-7', contentType: 'audio/wav' });
    expect(called('upload_file_to_presigned_url')).toEqual([
      [
        'upload_file_to_presigned_url',
        {
          filePath: '/data/org.tallyfern.desktop/recording_20250131_235959.wav',
          uploadUrl: 'http://127.0.0.1:47802/storage/rec-7?X-Signature=s',
          contentType: 'audio/wav',
        },
      ],
    ]);
    // Nothing read the file into the page, and nothing deleted it.
    expect(called('plugin:fs|read_file')).toEqual([]);
    expect(called('delete_local_file')).toEqual([]);
    // The poll ended with the recording.
    const polls = called('get_recording_status').length;
    await vi.advanceTimersByTimeAsync(1000);
    expect(called('get_recording_status')).toHaveLength(polls);
  });

  it('a silent microphone opens the muted dialog once, about 2.5 s in; after "Continue" it stays away', async () => {
    fakeRecorder(bridge, 'voice');
    fakeService();
    const rec = new AudioRecorder('voice');
    let shown = 0;
    rec.subscribe((s) => {
      if (s.mutedDialog) shown++;
    });
    await rec.start();
    await vi.advanceTimersByTimeAsync(2400);
    expect(rec.state.mutedDialog).toBe(false);
    await vi.advanceTimersByTimeAsync(200);
    expect(rec.state.mutedDialog).toBe(true);
    await vi.advanceTimersByTimeAsync(3000);
    rec.continueAnyway();
    expect(rec.state.mutedDialog).toBe(false);
    const seen = shown;
    await vi.advanceTimersByTimeAsync(10000);
    expect(rec.state.mutedDialog).toBe(false);
    expect(shown).toBe(seen);
    expect(rec.state.recording).toBe(true);
  });

  it("the level left over from the last recording is not taken for sound", async () => {
    const mic = fakeRecorder(bridge, 'voice');
    const rec = new AudioRecorder('voice');
    // The native recorder keeps its smoothed level across recordings and
    // reports it until the new recording's first block.
    mic.st.audio_level = 0.3;
    const status = bridge.answers.get_recording_status;
    let polls = 0;
    bridge.answers.get_recording_status = (a) => {
      const st = status(a) as { duration_seconds: number; audio_level: number };
      return ++polls <= 3 ? { ...st, duration_seconds: 0, audio_level: 0.3 } : st;
    };
    await rec.start();
    await vi.advanceTimersByTimeAsync(300);
    expect(rec.state.levels.slice(-3)).toEqual([0, 0, 0]);
    await vi.advanceTimersByTimeAsync(2300);
    expect(rec.state.mutedDialog).toBe(true);
  });

  it('the left-over level fading over the first blocks is not taken for sound either', async () => {
    const mic = fakeRecorder(bridge, 'voice');
    // Five blocks of 20 ms between polls, each keeping 0.7 of the level.
    let fading = 0.3;
    mic.level = () => (fading *= 0.7 ** 5);
    const rec = new AudioRecorder('voice');
    await rec.start();
    await vi.advanceTimersByTimeAsync(400);
    // The meter shows it...
    expect(Math.max(...rec.state.levels)).toBeGreaterThan(0.01);
    await vi.advanceTimersByTimeAsync(2200);
    // ...the muted check does not count it.
    expect(rec.state.mutedDialog).toBe(true);
  });

  it('a microphone that hears something in its first seconds never shows the dialog', async () => {
    const mic = fakeRecorder(bridge, 'voice');
    let t = 0;
    mic.level = () => (++t === 5 ? 0.05 : 0);
    const rec = new AudioRecorder('voice');
    await rec.start();
    await vi.advanceTimersByTimeAsync(8000);
    expect(rec.state.mutedDialog).toBe(false);
  });

  it('"Open System Settings" asks the shell to open the settings and ignores its refusal', async () => {
    fakeRecorder(bridge, 'voice');
    const rec = new AudioRecorder('voice');
    await rec.start();
    await vi.advanceTimersByTimeAsync(2600);
    expect(rec.state.mutedDialog).toBe(true);
    await rec.openSettings();
    expect(called('plugin:shell|open')).toEqual([['plugin:shell|open', { path: MICROPHONE_SETTINGS_URL }]]);
    expect(rec.state).toMatchObject({ mutedDialog: false, error: '', recording: true });
    await vi.advanceTimersByTimeAsync(5000);
    expect(rec.state.mutedDialog).toBe(false);
  });

  it('"Cancel recording" stops, deletes the local file and uploads nothing', async () => {
    fakeRecorder(bridge, 'voice');
    const requests = fakeService();
    const rec = new AudioRecorder('voice');
    await rec.start();
    await vi.advanceTimersByTimeAsync(2600);
    expect(rec.state.mutedDialog).toBe(true);
    await rec.cancelRecording();
    expect(called('stop_audio_recording')).toHaveLength(1);
    expect(called('delete_local_file')).toEqual([
      ['delete_local_file', { filePath: '/data/org.tallyfern.desktop/recording_20250131_235959.wav' }],
    ]);
    expect(called('upload_file_to_presigned_url')).toEqual([]);
    expect(requests).toEqual([]);
    expect(rec.state).toMatchObject({ recording: false, uploading: false, uploaded: false, mutedDialog: false, error: '' });
  });

  it('pause and resume follow the native answer; the poll reads the paused flag', async () => {
    fakeRecorder(bridge, 'voice');
    const rec = new AudioRecorder('voice');
    await rec.start();
    await rec.togglePause();
    expect(rec.state.paused).toBe(true);
    await vi.advanceTimersByTimeAsync(300);
    expect(rec.state.paused).toBe(true);
    await rec.togglePause();
    expect(rec.state.paused).toBe(false);
  });

  it.each([
    ['start', 'Already recording'],
    ['pause', 'Not recording'],
    ['stop', 'The recording did not finish within 5 seconds'],
  ])('a failed %s shows the command text unchanged', async (what, text) => {
    fakeRecorder(bridge, 'voice');
    const rec = new AudioRecorder('voice');
    if (what === 'start') {
      bridge.answers.start_audio_recording = () => {
        throw text;
      };
      await rec.start();
      expect(rec.state).toMatchObject({ recording: false, error: text });
      await vi.advanceTimersByTimeAsync(5000);
      expect(called('get_recording_status')).toEqual([]);
      expect(rec.state.mutedDialog).toBe(false);
      return;
    }
    await rec.start();
    bridge.answers[what === 'pause' ? 'toggle_pause_recording' : 'stop_audio_recording'] = () => {
      throw text;
    };
    await (what === 'pause' ? rec.togglePause() : rec.stop());
    expect(rec.state).toMatchObject({ recording: true, error: text });
    // Still recording: the poll goes on.
    const polls = called('get_recording_status').length;
    await vi.advanceTimersByTimeAsync(500);
    expect(called('get_recording_status').length).toBeGreaterThan(polls);
  });

  it('a stop that answers no file returns to idle without contacting the service', async () => {
    fakeRecorder(bridge, 'voice');
    const requests = fakeService();
    const rec = new AudioRecorder('voice');
    await rec.start();
    bridge.answers.stop_audio_recording = () => ({ is_recording: false, is_paused: false, duration_seconds: 0, file_path: null, audio_level: 0 });
    await rec.stop();
    expect(rec.state).toMatchObject({ recording: false, uploading: false, uploaded: false, error: '' });
    expect(requests).toEqual([]);
  });

  it.each([
    [0, 0],
    [400, 1],
  ])('a recording stopped after %i ms is created with durationSeconds %i', async (ms, sent) => {
    fakeRecorder(bridge, 'voice');
    const requests = fakeService();
    const rec = new AudioRecorder('voice');
    await rec.start();
    await vi.advanceTimersByTimeAsync(ms);
    await rec.stop();
    await vi.advanceTimersByTimeAsync(0);
    expect(rec.state.uploaded).toBe(true);
    expect(rec.state.elapsed).toBe(ms / 1000);
    expect((requests[0].body as { durationSeconds: number }).durationSeconds).toBe(sent);
  });

  it('a recording that ends without a stop says so and uploads the file the recorder reports', async () => {
    const mic = fakeRecorder(bridge, 'voice');
    const requests = fakeService();
    const rec = new AudioRecorder('voice');
    await rec.start();
    await vi.advanceTimersByTimeAsync(4000);
    // The recorder gave up on its own (device gone, disk full, size guard).
    mic.st.is_recording = false;
    mic.st.file_path = '/data/org.tallyfern.desktop/recording_ended.wav';
    await vi.advanceTimersByTimeAsync(100);
    await vi.advanceTimersByTimeAsync(0);
    expect(rec.state).toMatchObject({ recording: false, uploaded: true, error: ENDED_UNEXPECTEDLY });
    expect(called('upload_file_to_presigned_url')[0][1]).toMatchObject({ filePath: '/data/org.tallyfern.desktop/recording_ended.wav' });
    expect((requests[0].body as { durationSeconds: number }).durationSeconds).toBe(4);
    expect(called('stop_audio_recording')).toEqual([]);
  });

  it('a poll that answers while the stop is under way is not taken for an unexpected end', async () => {
    fakeRecorder(bridge, 'voice');
    fakeService();
    const rec = new AudioRecorder('voice');
    await rec.start();
    await vi.advanceTimersByTimeAsync(1000);
    // The native stop takes a while; its flag is cleared at once.
    const realStop = bridge.answers.stop_audio_recording;
    bridge.answers.stop_audio_recording = (a) => {
      const answer = realStop(a);
      return new Promise((r) => setTimeout(() => r(answer), 250));
    };
    const stopping = rec.stop();
    await vi.advanceTimersByTimeAsync(300);
    await stopping;
    await vi.advanceTimersByTimeAsync(0);
    expect(rec.state).toMatchObject({ uploaded: true, error: '' });
    expect(called('upload_file_to_presigned_url')).toHaveLength(1);
  });

  it.each([
    ['the native PUT fails', 'upload_file_to_presigned_url', 'curl upload failed (status Some(22)): curl: (22) 403\ndenied', 'Upload failed: curl upload failed (status Some(22)): curl: (22) 403\ndenied'],
    ['the service refuses', 'POST recordings', 'Quota exceeded', 'Upload failed: Error: Quota exceeded'],
  ])('when %s the error shows and the screen is idle again; the file stays', async (_name, where, failure, text) => {
    fakeRecorder(bridge, 'voice');
    const answers: Record<string, () => Response> = {};
    if (where === 'upload_file_to_presigned_url') {
      bridge.answers.upload_file_to_presigned_url = () => {
        throw failure;
      };
    } else {
      answers[where] = () => json({ error: failure }, 402);
    }
    fakeService(answers);
    const rec = new AudioRecorder('voice');
    await rec.start();
    await vi.advanceTimersByTimeAsync(1500);
    await rec.stop();
    await vi.advanceTimersByTimeAsync(0);
    expect(rec.state).toMatchObject({ recording: false, uploading: false, uploaded: false, error: text });
    expect(called('delete_local_file')).toEqual([]);
  });

  it('failed polls are silent, and a slow one is not stacked upon', async () => {
    fakeRecorder(bridge, 'voice');
    const rec = new AudioRecorder('voice');
    await rec.start();
    bridge.answers.get_recording_status = () => {
      throw 'poisoned lock: another task failed inside';
    };
    await vi.advanceTimersByTimeAsync(500);
    expect(rec.state).toMatchObject({ recording: true, error: '' });
    bridge.calls.length = 0;
    bridge.answers.get_recording_status = () => new Promise(() => undefined);
    await vi.advanceTimersByTimeAsync(1000);
    expect(called('get_recording_status')).toHaveLength(1);
  });

  it('leaving the screen stops the poll', async () => {
    fakeRecorder(bridge, 'voice');
    const rec = new AudioRecorder('voice');
    await rec.start();
    await vi.advanceTimersByTimeAsync(300);
    rec.dispose();
    const polls = called('get_recording_status').length;
    await vi.advanceTimersByTimeAsync(2000);
    expect(called('get_recording_status')).toHaveLength(polls);
  });
});

describe('audio recorder, system audio', () => {
  it('never pauses, never shows the muted dialog, and uploads like the microphone', async () => {
    fakeRecorder(bridge, 'system', '/data/org.tallyfern.desktop/system_audio_20250131_235959.wav');
    const requests = fakeService();
    const rec = new AudioRecorder('system');
    expect(rec.modeInfo.canPause).toBe(false);
    await rec.start();
    expect(called('start_system_audio_recording')).toEqual([['start_system_audio_recording', {}]]);
    await vi.advanceTimersByTimeAsync(6000);
    expect(rec.state.mutedDialog).toBe(false);
    expect(rec.state.paused).toBe(false);
    await rec.togglePause();
    expect(called('toggle_pause_recording')).toEqual([]);
    await rec.stop();
    await vi.advanceTimersByTimeAsync(0);
    expect(rec.state.uploaded).toBe(true);
    expect(requests[0].body).toMatchObject({ durationSeconds: 6, type: 'memo' });
    expect(called('upload_file_to_presigned_url')[0][1]).toMatchObject({
      filePath: '/data/org.tallyfern.desktop/system_audio_20250131_235959.wav',
      contentType: 'audio/wav',
    });
  });
});
