import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act } from 'preact/test-utils';
import { setToken } from '../api/ApiClient';
import { renderScreen, type ScreenContext } from '../shell/screens';
import type { ScreenId } from '../shell/screenIds';
import { FakeBridge, installFakeBridge, json } from '../testing/fakes';
import { type Mounted, mount, settle } from '../testing/render';
import { AudioRecorder } from './audioRecorder';
import { AudioRecorderScreen } from './AudioRecorderScreen';
import { ScreenRecorder } from './screenRecorder';
import { ScreenRecordingScreen } from './ScreenRecordingScreen';

let bridge: FakeBridge;
let views: Mounted[];
beforeEach(() => {
  bridge = installFakeBridge();
  setToken('tok');
  views = [];
  vi.stubGlobal('fetch', async (input: RequestInfo | URL) => {
    const path = new URL(String(input)).pathname.replace(/^\//, '');
    if (path === 'recordings') return json({ recording: { id: 'r1' } });
    if (path === 'recordings/presign') return json({ uploadUrl: 'http://127.0.0.1:47802/storage/r1' });
    return json({ ok: true });
  });
});
afterEach(() => {
  for (const v of views) if (v.root.isConnected) v.unmount();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});
const show = (node: Parameters<typeof mount>[0]) => {
  const v = mount(node);
  views.push(v);
  return v;
};
const backButton = (v: Mounted) => v.root.querySelector<HTMLButtonElement>('button[aria-label="Back"]')!;
const ariaButtons = (v: Mounted) => [...v.root.querySelectorAll('button[aria-label]')].map((b) => b.getAttribute('aria-label'));

function micAnswers(level = 0) {
  let recording = false;
  bridge.answers.start_audio_recording = () => ((recording = true), '/data/recording_1.wav');
  bridge.answers.get_recording_status = () => ({ is_recording: recording, is_paused: false, duration_seconds: 7.4, file_path: '/data/recording_1.wav', audio_level: level });
  bridge.answers.stop_audio_recording = () => ((recording = false), { is_recording: false, is_paused: false, duration_seconds: 7.4, file_path: '/data/recording_1.wav', audio_level: 0 });
  bridge.answers.upload_file_to_presigned_url = () => null;
  bridge.answers.delete_local_file = () => null;
}

describe('audio recorder screen', () => {
  it.each([
    ['voice', 'Record Audio', 'Record meetings, lectures, voice memos.', 'AI will transcribe and generate notes.'],
    ['system', 'Record System Audio', 'Capture audio from Zoom, Teams, browsers — anything playing on your Mac.', 'Stays on your device until you upload.'],
  ] as const)('%s mode idles with its title and hints', (mode, title, hint, subHint) => {
    const v = show(<AudioRecorderScreen mode={mode} onBack={() => undefined} />);
    for (const t of [title, hint, subHint, 'Click to start recording']) expect(v.text()).toContain(t);
    expect(backButton(v).disabled).toBe(false);
  });

  it('while recording: timer, meter, pause and stop; back is disabled; stop leads to the uploaded view', async () => {
    vi.useFakeTimers();
    micAnswers(0.2);
    const back = vi.fn();
    const v = show(<AudioRecorderScreen mode="voice" onBack={back} />);
    await act(async () => {
      v.button(/mic/).click();
    });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(300);
    });
    expect(v.text()).toContain('0:07');
    expect(v.text()).toContain('Recording...');
    expect(ariaButtons(v)).toEqual(['Back', 'Pause recording', 'Stop recording']);
    expect(backButton(v).disabled).toBe(true);
    expect(backButton(v).style.opacity).toBe('0.3');
    const bars = [...v.root.querySelectorAll<HTMLElement>('[data-bar]')];
    expect(bars).toHaveLength(40);
    expect(bars.slice(-3).map((b) => b.style.height)).toEqual(['56px', '56px', '56px']);
    expect(bars[0].style.height).toBe('3px');
    await act(async () => {
      v.root.querySelector<HTMLButtonElement>('button[aria-label="Stop recording"]')!.click();
      await vi.advanceTimersByTimeAsync(50);
    });
    expect(v.text()).toContain('Recording uploaded!');
    expect(v.text()).toContain('0:07 recorded');
    expect(v.root.querySelector('h1')!.textContent).toBe('Audio Recording');
    await act(async () => {
      v.button('Done').click();
    });
    expect(back).toHaveBeenCalledOnce();
  });

  it('system audio offers no pause', async () => {
    let recording = false;
    bridge.answers.start_system_audio_recording = () => ((recording = true), '/data/system_audio_1.wav');
    bridge.answers.get_system_audio_status = () => ({ is_recording: recording, duration_seconds: 1, file_path: null, audio_level: 0, media_type: 'audio' });
    const v = show(<AudioRecorderScreen mode="system" onBack={() => undefined} />);
    await act(async () => {
      v.button(/speaker/).click();
    });
    await settle();
    expect(ariaButtons(v)).toEqual(['Back', 'Stop recording']);
    expect(v.text()).not.toContain('Paused');
  });

  it('the muted dialog offers its three ways out; "Cancel recording" deletes and returns to idle', async () => {
    vi.useFakeTimers();
    micAnswers(0);
    const rec = new AudioRecorder('voice');
    const v = show(<AudioRecorderScreen mode="voice" onBack={() => undefined} recorder={rec} />);
    await act(async () => {
      await rec.start();
      await vi.advanceTimersByTimeAsync(2600);
    });
    const dialog = v.root.querySelector('[role=dialog]')!;
    expect(dialog.textContent).toContain('Your microphone seems muted');
    for (const b of ['Open System Settings', 'Continue recording anyway', 'Cancel recording']) expect(v.button(b)).toBeTruthy();
    await act(async () => {
      v.button('Cancel recording').click();
      await vi.advanceTimersByTimeAsync(10);
    });
    expect(v.root.querySelector('[role=dialog]')).toBeNull();
    expect(v.root.querySelector('.audio-recorder')!.getAttribute('data-view')).toBe('idle');
    expect(bridge.calls.map(([c]) => c)).toContain('delete_local_file');
    expect(bridge.calls.map(([c]) => c)).not.toContain('upload_file_to_presigned_url');
  });
});

describe('Escape on the muted dialog', () => {
  it('dismisses it as "Continue recording anyway" does: the recording goes on, nothing is deleted', async () => {
    vi.useFakeTimers();
    micAnswers(0);
    const rec = new AudioRecorder('voice');
    const v = show(<AudioRecorderScreen mode="voice" onBack={() => undefined} recorder={rec} />);
    await act(async () => {
      await rec.start();
      await vi.advanceTimersByTimeAsync(2600);
    });
    expect(v.root.querySelector('[role=dialog]')).not.toBeNull();
    const key = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
    await act(async () => {
      document.activeElement!.dispatchEvent(key);
      await vi.advanceTimersByTimeAsync(10);
    });
    expect(key.defaultPrevented).toBe(true);
    expect(v.root.querySelector('[role=dialog]')).toBeNull();
    expect(v.root.querySelector('.audio-recorder')!.getAttribute('data-view')).toBe('recording');
    const calls = bridge.calls.map(([c]) => c);
    expect(calls).not.toContain('stop_audio_recording');
    expect(calls).not.toContain('delete_local_file');
    // Dismissed for good, as the button does: the silence goes on, the dialog stays away.
    await act(async () => {
      await vi.advanceTimersByTimeAsync(10_000);
    });
    expect(v.root.querySelector('[role=dialog]')).toBeNull();
    expect(v.text()).toContain('Recording...');
  });
});

describe('screen recorder screen', () => {
  it('lists two displays, the primary one marked, with scaled tiles', async () => {
    bridge.answers.list_displays = () => [
      { index: 0, name: 'VNC-0', x: 0, y: 0, width: 960, height: 1080, scaleFactor: 1, isPrimary: true },
      { index: 1, name: 'VNC-1', x: 960, y: 0, width: 1920, height: 1080, scaleFactor: 2, isPrimary: false },
    ];
    const v = show(<ScreenRecordingScreen onBack={() => undefined} />);
    await v.click(/Select region/);
    expect(v.text()).toContain('Select region to record');
    await v.click(/Select region to record/);
    expect(v.text()).toContain('Pick a screen');
    expect(v.text()).toContain('VNC-0 (primary)');
    expect(v.text()).toContain('960 × 1080');
    expect(v.text()).toContain('1920 × 1080 @2x');
    const tiles = [...v.root.querySelectorAll<HTMLElement>('[data-display] > span:first-child')];
    expect(tiles.map((t) => t.style.height)).toEqual(['63px', '32px']);
    expect(tiles.map((t) => t.style.background)).toEqual(['var(--primary)', 'var(--text-muted)']);
  });

  it('the window picker says when nothing can be recorded; the countdown shows and Escape cancels it', async () => {
    bridge.answers.list_recordable_windows = () => [];
    const v = show(<ScreenRecordingScreen onBack={() => undefined} />);
    await v.click('web_assetWindow');
    await v.click(/Choose a window to record/);
    expect(v.text()).toContain('No recordable windows found. Open the app you want to record and try again.');
    await v.click('Cancel');
    await v.click('desktop_windowsFull screen');
    await v.click(/Record full screen/);
    expect(v.root.querySelector('.countdown-overlay')).not.toBeNull();
    await act(async () => {
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    });
    await settle();
    expect(v.root.querySelector('.countdown-overlay')).toBeNull();
    expect(bridge.calls.map(([c]) => c)).not.toContain('start_screen_recording');
  });
});

describe('screen recorder screen, recording', () => {
  const FILE = '/data/screen_recording_1.mp4';
  let stop: () => unknown;
  beforeEach(() => {
    let recording = false;
    bridge.answers.start_screen_recording = () => ((recording = true), null);
    bridge.answers.get_screen_recording_status = () => ({ is_recording: recording, duration_seconds: 3, file_path: null });
    bridge.answers.stop_screen_recording = () => stop();
    bridge.answers['plugin:window|show'] = () => null;
    bridge.answers.upload_file_to_presigned_url = () => null;
    bridge.answers.delete_local_file = () => null;
  });

  // The screen over a recorder that is already recording (the countdown is
  // the mode view's business).
  async function recordingScreen() {
    const rec = new ScreenRecorder();
    const v = show(<ScreenRecordingScreen onBack={() => undefined} recorder={rec} />);
    await act(async () => {
      await rec.start({ mode: 'fullscreen' });
    });
    expect(v.root.querySelector('.screen-recorder')!.getAttribute('data-view')).toBe('recording');
    return v;
  }
  const stopButton = (v: Mounted) => v.root.querySelector<HTMLButtonElement>('button[aria-label="Stop recording"]')!;

  it('the uploaded view is headed "Screen Recording"', async () => {
    stop = () => ({ is_recording: false, duration_seconds: 7.2, file_path: FILE });
    const v = await recordingScreen();
    expect(v.root.querySelector('h1')!.textContent).toBe('Record Screen');
    await act(async () => {
      stopButton(v).click();
    });
    await settle();
    expect(v.root.querySelector('.screen-recorder')!.getAttribute('data-view')).toBe('uploaded');
    expect(v.root.querySelector('h1')!.textContent).toBe('Screen Recording');
    expect(v.text()).toContain('Recording uploaded!');
    expect(v.text()).toContain('0:07 recorded');
  });

  it('a failed stop keeps the recording view without its error, which shows in the mode view once that returns', async () => {
    stop = () => {
      throw 'Not recording';
    };
    const v = await recordingScreen();
    await act(async () => {
      stopButton(v).click();
    });
    await settle();
    expect(v.root.querySelector('.screen-recorder')!.getAttribute('data-view')).toBe('recording');
    expect(v.text()).not.toContain('Not recording');
    expect(v.root.querySelector('.recorder-error')).toBeNull();

    // A stop that leaves no file returns to the mode view, where the text is.
    stop = () => ({ is_recording: false, duration_seconds: 4, file_path: null });
    await act(async () => {
      stopButton(v).click();
    });
    await settle();
    expect(v.root.querySelector('.screen-recorder')!.getAttribute('data-view')).toBe('mode');
    expect(v.root.querySelector('.recorder-error')!.textContent).toBe('Not recording');
  });
});

describe('the shell routes the recorder screens', () => {
  const context = (screen: string, navigate: (id: ScreenId) => void): ScreenContext => ({
    screen,
    homeKey: 0,
    user: { id: 'u1' },
    selectedRecordingId: null,
    screenRecordingPermission: 'granted',
    navigate,
    viewRecording: () => undefined,
    goHome: () => undefined,
    signOut: () => undefined,
    openDictateOnboarding: () => undefined,
  });

  it.each([
    ['record-audio', /Voice Recording/, 'record-audio-direct'],
    ['record-audio', /System Audio/, 'record-system-audio'],
    ['record-audio', /Video Recording/, 'record-screen'],
    ['record-screen', /Record Screen/, 'record-screen-direct'],
    ['record-screen', /Screenshot/, 'screenshot'],
  ])('%s: %s opens %s', async (screen, option, target) => {
    const navigate = vi.fn();
    const v = show(renderScreen(context(screen, navigate)));
    await v.click(option);
    expect(navigate).toHaveBeenCalledWith(target);
  });

  it.each([
    ['record-audio-direct', 'Record Audio'],
    ['record-system-audio', 'Record System Audio'],
    ['record-screen-direct', 'Record Screen'],
    ['screenshot', 'Screenshot'],
  ])('%s shows %s', (screen, title) => {
    const v = show(renderScreen(context(screen, () => undefined)));
    expect(v.root.querySelector('h1')!.textContent).toBe(title);
  });
});
