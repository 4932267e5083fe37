import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setToken } from '../api/ApiClient';
import { FakeBridge, installFakeBridge, json } from '../testing/fakes';
import { REGION_CANCELLED, REGION_RESULT, ScreenRecorder, type DisplayInfo } from './screenRecorder';

const UNSUPPORTED = "Screen recording isn't supported on Linux yet";

const display = (index: number, over: Partial<DisplayInfo> = {}): DisplayInfo => ({
  index,
  name: `Display ${index + 1}`,
  x: index * 1920,
  y: 0,
  width: 1920,
  height: 1080,
  scaleFactor: 1,
  isPrimary: index === 0,
  ...over,
});

function fakeService() {
  const requests: Array<{ method: string; path: string; body: unknown }> = [];
  vi.stubGlobal('fetch', async (input: RequestInfo | URL, init?: RequestInit) => {
    const path = new URL(String(input)).pathname.replace(/^\//, '');
    requests.push({ method: init?.method ?? 'GET', path, body: init?.body ? JSON.parse(String(init.body)) : undefined });
    if (path === 'recordings') return json({ recording: { id: 'rec-3' } });
    if (path === 'recordings/presign') return json({ uploadUrl: 'http://127.0.0.1:47802/storage/rec-3?sig=1' });
    if (path === 'processing/start') return json({ ok: true });
    return json({ error: 'unexpected' }, 500);
  });
  return requests;
}

let bridge: FakeBridge;
let rec: ScreenRecorder;
beforeEach(async () => {
  vi.useFakeTimers();
  bridge = installFakeBridge();
  setToken('tok');
  // This platform's fixed answers.
  bridge.answers.start_screen_recording = () => {
    throw UNSUPPORTED;
  };
  bridge.answers.list_recordable_windows = () => [];
  bridge.answers.list_displays = () => [display(0)];
  bridge.answers.open_region_selector = () => null;
  bridge.answers['plugin:window|show'] = () => null;
  rec = new ScreenRecorder();
  await rec.attach();
});
afterEach(() => {
  rec.dispose();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const called = (name: string) => bridge.calls.filter(([c]) => c === name);

describe('screen recorder', () => {
  it('full screen: the countdown is asked for, and its end meets the platform refusal', async () => {
    await rec.choose();
    expect(rec.state.pending).toEqual({ mode: 'fullscreen' });
    rec.setShowClicks(true);
    await rec.countdownDone();
    expect(rec.state.pending).toBeNull();
    expect(called('start_screen_recording')).toEqual([
      ['start_screen_recording', { mode: 'fullscreen', rect: null, windowId: null, showClicks: true }],
    ]);
    expect(rec.state).toMatchObject({ recording: false, error: UNSUPPORTED });
    expect(called('plugin:window|show')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(3000);
    expect(called('get_screen_recording_status')).toEqual([]);
  });

  it('region with one display opens the selector on it at once', async () => {
    rec.setMode('region');
    await rec.choose();
    expect(called('open_region_selector')).toEqual([['open_region_selector', { displayIndex: 0 }]]);
    expect(rec.state.displayPicker).toBe(false);
  });

  it('region with no display still opens the selector, on index 0', async () => {
    bridge.answers.list_displays = () => [];
    rec.setMode('region');
    await rec.choose();
    expect(called('open_region_selector')).toEqual([['open_region_selector', { displayIndex: 0 }]]);
  });

  it('region with two displays lists both; picking one opens the selector there', async () => {
    bridge.answers.list_displays = () => [display(0), display(1)];
    rec.setMode('region');
    await rec.choose();
    expect(rec.state.displayPicker).toBe(true);
    expect(rec.state.displays.map((d) => d.index)).toEqual([0, 1]);
    expect(called('open_region_selector')).toEqual([]);
    await rec.pickDisplay(1);
    expect(rec.state.displayPicker).toBe(false);
    expect(called('open_region_selector')).toEqual([['open_region_selector', { displayIndex: 1 }]]);
  });

  it.each([
    ['list_displays', 'Failed to enumerate monitors: no display is open', 'Failed to list displays: Failed to enumerate monitors: no display is open'],
    ['open_region_selector', 'No displays available', 'Failed to open region selector: No displays available'],
  ])('a failing %s shows its text', async (command, failure, text) => {
    bridge.answers[command] = () => {
      throw failure;
    };
    rec.setMode('region');
    await rec.choose();
    expect(rec.state.error).toBe(text);
  });

  it('window mode lists the (empty) window list; a failure shows its text', async () => {
    rec.setMode('window');
    await rec.choose();
    expect(rec.state).toMatchObject({ windowPicker: true, windows: [] });
    rec.closePickers();
    bridge.answers.list_recordable_windows = () => {
      throw 'boom';
    };
    await rec.choose();
    expect(rec.state).toMatchObject({ windowPicker: false, error: 'Failed to list windows: boom' });
  });

  it('a chosen window becomes the request', async () => {
    bridge.answers.list_recordable_windows = () => [{ windowId: 42, ownerName: 'Editor', title: 'notes', width: 800, height: 600 }];
    rec.setMode('window');
    await rec.choose();
    rec.pickWindow(42);
    expect(rec.state).toMatchObject({ windowPicker: false, pending: { mode: 'window', windowId: 42 } });
  });

  it('a region result starts the countdown whatever the mode; its rectangle is passed on unchanged; a cancel changes nothing', async () => {
    bridge.fire(REGION_CANCELLED, null);
    expect(rec.state.pending).toBeNull();
    bridge.fire(REGION_RESULT, { x: 2020, y: 50, width: 300, height: 200 });
    expect(rec.state.pending).toEqual({ mode: 'region', rect: { x: 2020, y: 50, width: 300, height: 200 } });
    rec.countdownCancelled();
    expect(rec.state.pending).toBeNull();
    expect(called('start_screen_recording')).toEqual([]);
    bridge.fire(REGION_RESULT, { x: -1270, y: 5, width: 40, height: 30 });
    await rec.countdownDone();
    expect(called('start_screen_recording')[0][1]).toEqual({
      mode: 'region',
      rect: { x: -1270, y: 5, width: 40, height: 30 },
      windowId: null,
      showClicks: false,
    });
    // A malformed payload is no request.
    bridge.fire(REGION_RESULT, { x: 'a' });
    expect(rec.state.pending).toBeNull();
  });

  it('after the screen is gone a region result starts nothing', async () => {
    rec.dispose();
    bridge.fire(REGION_RESULT, { x: 1, y: 2, width: 30, height: 40 });
    expect(rec.state.pending).toBeNull();
  });

  describe('where a recorder records', () => {
    let recording: boolean;
    let filePath: string;
    beforeEach(() => {
      recording = false;
      filePath = '/data/org.tallyfern.desktop/screen_recording_20250101_000000.MP4';
      bridge.answers.start_screen_recording = () => {
        recording = true;
        return '/data/x.mov';
      };
      bridge.answers.get_screen_recording_status = () => ({ is_recording: recording, duration_seconds: 4.2, file_path: null });
      bridge.answers.stop_screen_recording = () => {
        recording = false;
        return { is_recording: false, duration_seconds: 9.1, file_path: filePath };
      };
      bridge.answers.take_screenshot = () => '/data/org.tallyfern.desktop/screenshot_20250101_000001.png';
      bridge.answers['plugin:fs|read_file'] = () => new Uint8Array([137, 80, 78, 71]);
      bridge.answers.upload_file_to_presigned_url = () => null;
      bridge.answers.delete_local_file = () => null;
    });

    it('records with a status poll and a preview, then uploads natively and removes the file', async () => {
      const requests = fakeService();
      await rec.start({ mode: 'fullscreen' });
      expect(rec.state.recording).toBe(true);
      await vi.advanceTimersByTimeAsync(1000);
      expect(called('get_screen_recording_status')).toHaveLength(2);
      expect(rec.state.elapsed).toBe(4.2);
      expect(rec.state.preview).toBe('data:image/png;base64,iVBORw==');
      const progress: number[] = [];
      rec.subscribe((s) => progress.at(-1) !== s.progress && progress.push(s.progress));
      await rec.stop();
      expect(rec.state).toMatchObject({ recording: false, uploading: false, uploaded: true, elapsed: 9.1 });
      expect(progress).toEqual([0, 10, 20, 30, 90, 100]);
      expect(requests[0].body).toEqual({ title: expect.stringMatching(/^Screen Recording /), durationSeconds: 10, type: 'screen_recording', mediaType: 'video' });
      expect(requests[1].body).toEqual({ recordingId: 'rec-3', contentType: 'video/mp4' });
      expect(called('upload_file_to_presigned_url')[0][1]).toEqual({ filePath, uploadUrl: 'http://127.0.0.1:47802/storage/rec-3?sig=1', contentType: 'video/mp4' });
      expect(called('delete_local_file')).toEqual([['delete_local_file', { filePath }]]);
      const polls = called('get_screen_recording_status').length;
      await vi.advanceTimersByTimeAsync(2000);
      expect(called('get_screen_recording_status')).toHaveLength(polls);
    });

    it.each([
      [0, 0],
      [0.4, 1],
      [59.01, 60],
    ])('a recording of %f s is created with durationSeconds %i', async (seconds, sent) => {
      const requests = fakeService();
      bridge.answers.stop_screen_recording = () => ({ is_recording: false, duration_seconds: seconds, file_path: filePath });
      await rec.start({ mode: 'fullscreen' });
      await rec.stop();
      expect(rec.state.uploaded).toBe(true);
      expect((requests[0].body as { durationSeconds: number }).durationSeconds).toBe(sent);
    });

    it('a failed upload shows its text and keeps the file', async () => {
      filePath = '/data/org.tallyfern.desktop/screen_recording_1.mov';
      fakeService();
      bridge.answers.upload_file_to_presigned_url = () => {
        throw 'file does not exist: /data/org.tallyfern.desktop/screen_recording_1.mov';
      };
      vi.spyOn(console, 'error').mockImplementation(() => undefined);
      await rec.start({ mode: 'fullscreen' });
      await rec.stop();
      expect(rec.state).toMatchObject({
        uploaded: false,
        uploading: false,
        error: 'Upload failed: file does not exist: /data/org.tallyfern.desktop/screen_recording_1.mov',
      });
      expect(called('delete_local_file')).toEqual([]);
    });

    it('a failed stop keeps the recording going and says why', async () => {
      await rec.start({ mode: 'fullscreen' });
      bridge.answers.stop_screen_recording = () => {
        throw 'Not recording';
      };
      await rec.stop();
      expect(rec.state).toMatchObject({ recording: true, error: 'Not recording' });
    });
  });
});
