import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { options } from 'preact';
import { act } from 'preact/test-utils';
import { invoke, listen } from '../bridge/native';
import { FakeBridge, installFakeBridge } from '../testing/fakes';
import { mount } from '../testing/render';
import { MeetingAutoCapture } from './MeetingAutoCapture';
import { MeetingCaptureCard, formatElapsed } from './MeetingCaptureCard';
import { AUTO_CAPTURE_KEY, AUTO_CAPTURE_VIDEO_KEY } from './settings';
import { FAKE_TIMERS, recordingNotifier, settle } from './testing';

const LINUX = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15';
const MAC = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15';
const scan = { matched: null, browser_windows: 2, titled_windows: 4, sample_titles: [] };

let bridge: FakeBridge;
let capture: MeetingAutoCapture;

async function step(ms = 0) {
  await act(async () => {
    if (ms > 0) await vi.advanceTimersByTimeAsync(ms);
    await settle(3);
  });
}

beforeEach(() => {
  vi.useFakeTimers(FAKE_TIMERS);
  vi.setSystemTime(new Date('2025-03-04T10:00:00Z'));
  localStorage.clear();
  bridge = installFakeBridge();
  bridge.answers.start_system_audio_recording = () => '/data/a.wav';
  bridge.answers.stop_system_audio_recording = () => new Promise(() => undefined);
  capture = new MeetingAutoCapture({
    bridge: { invoke, listen },
    notifier: recordingNotifier().notifier,
    upload: async () => 'rec',
    announceRecordingsChanged: () => undefined,
    token: () => 't',
  });
});
afterEach(() => {
  vi.useRealTimers();
  document.body.innerHTML = '';
});

const headline = (root: HTMLElement) => root.querySelector('.meeting-headline')?.textContent;
const statusLabel = (root: HTMLElement) => root.querySelector('.detector-status')?.textContent;

describe('the meeting card', () => {
  it.each([
    [0, '0:00'],
    [59_999, '0:59'],
    [65 * 60_000, '65:00'],
    [3 * 3_600_000 + 7_000, '180:07'],
  ])('%s ms reads %s', (ms, text) => {
    expect(formatElapsed(ms)).toBe(text);
  });

  it('flips auto-capture and stores it; the status line follows', async () => {
    capture.setDetectorRunning(true);
    capture.recordDetectorScan(scan);
    const v = mount(<MeetingCaptureCard capture={capture} userAgent={LINUX} />);
    const pill = v.button('Auto-capture: ON');
    expect(pill.title).toBe('Auto-capture is ON. Click to turn off — Tally Fern will stop recording your meetings automatically.');
    expect(statusLabel(v.root)).toBe('Watching for meetings — 2 browser windows');
    await act(async () => pill.click());
    expect(localStorage.getItem(AUTO_CAPTURE_KEY)).toBe('false');
    expect(v.button('Auto-capture: OFF').title).toContain('Auto-capture is OFF. Click to turn on');
    expect(statusLabel(v.root)).toBe('Not watching for meetingsTurn auto-capture on, or press Record this meeting when you need it.');
    v.unmount();
  });

  it('offers the video checkbox only off Linux and with auto-capture on', async () => {
    const linux = mount(<MeetingCaptureCard capture={capture} userAgent={LINUX} />);
    expect(linux.root.querySelector('input[type=checkbox]')).toBeNull();
    linux.unmount();
    const mac = mount(<MeetingCaptureCard capture={capture} userAgent={MAC} />);
    const box = mac.root.querySelector<HTMLInputElement>('input[type=checkbox]')!;
    expect(box.checked).toBe(true);
    await act(async () => box.click());
    expect(localStorage.getItem(AUTO_CAPTURE_VIDEO_KEY)).toBe('false');
    mac.unmount();
  });

  it('"Record this meeting" shows the running capture with its timer and "Stop & save"', async () => {
    let answer!: (p: string) => void;
    bridge.answers.start_system_audio_recording = () => new Promise((r) => (answer = r));
    const v = mount(<MeetingCaptureCard capture={capture} userAgent={LINUX} />);
    await act(async () => v.button(/Record this meeting/).click());
    expect(headline(v.root)).toBe('Starting…');
    expect(v.root.querySelector('.meeting-title')?.textContent).toBe('Meeting');
    expect(v.text()).not.toContain('Stop & save');
    answer('/data/a.wav');
    await step();
    expect(headline(v.root)).toBe('Recording meeting (video) · 0:00');
    await step(3_000);
    expect(headline(v.root)).toBe('Recording meeting (video) · 0:03');
    vi.setSystemTime(Date.now() + 65 * 60_000);
    await step(1_000);
    expect(headline(v.root)).toBe('Recording meeting (video) · 65:04');
    await act(async () => v.button('Stop & save').click());
    await step();
    expect(headline(v.root)).toBe('Finalizing…');
    expect(bridge.calls.filter(([c]) => c === 'stop_system_audio_recording')).toHaveLength(1);
    v.unmount();
  });

  it('a failed "Record this meeting" returns to the idle card with its error', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    localStorage.setItem(AUTO_CAPTURE_VIDEO_KEY, 'false');
    let refuse!: () => void;
    bridge.answers.start_system_audio_recording = () => new Promise((_r, reject) => (refuse = () => reject('System audio recording already in progress')));
    const v = mount(<MeetingCaptureCard capture={capture} userAgent={LINUX} />);
    await act(async () => v.button(/Record this meeting/).click());
    expect(headline(v.root)).toBe('Starting…');
    refuse();
    await step();
    expect(v.button(/Record this meeting/).disabled).toBe(false);
    expect(v.root.querySelector('[role=alert]')?.textContent).toBe('Could not start recording: System audio recording already in progress');
    v.unmount();
  });

  it('shows a stalled detector on its own, 15.001 s after the last tick', async () => {
    capture.setDetectorRunning(true);
    capture.recordDetectorScan(scan);
    const v = mount(<MeetingCaptureCard capture={capture} userAgent={LINUX} />);
    await step(15_000);
    expect(statusLabel(v.root)).toBe('Watching for meetings — 2 browser windows');
    await step(1);
    expect(statusLabel(v.root)).toContain('Detector stopped responding');
    // A new tick brings it back, and the watch starts over.
    await act(async () => capture.recordDetectorScan(scan));
    expect(statusLabel(v.root)).toBe('Watching for meetings — 2 browser windows');
    await step(15_001);
    expect(statusLabel(v.root)).toContain('Detector stopped responding');
    // Ticks again after a stall, equal to the last one: back to watching.
    await act(async () => capture.recordDetectorScan(scan));
    expect(statusLabel(v.root)).toBe('Watching for meetings — 2 browser windows');
    v.unmount();
  });

  it('a tick equal to the last draws nothing; one that changes the line redraws it', async () => {
    capture.setDetectorRunning(true);
    capture.recordDetectorScan(scan);
    const v = mount(<MeetingCaptureCard capture={capture} userAgent={LINUX} />);
    await step();
    let renders = 0;
    const diffed = options.diffed;
    options.diffed = (vnode) => {
      if (vnode.type === MeetingCaptureCard) renders++;
      diffed?.(vnode);
    };
    const frames = vi.spyOn(window, 'requestAnimationFrame');
    const mutations: MutationRecord[] = [];
    const watch = new MutationObserver((m) => mutations.push(...m));
    watch.observe(v.root, { subtree: true, childList: true, attributes: true, characterData: true });
    try {
      for (let i = 0; i < 5; i++) {
        await step(3_000);
        await act(async () => capture.recordDetectorScan({ ...scan, sample_titles: [] }));
        await step();
      }
      mutations.push(...watch.takeRecords());
      expect(renders).toBe(0);
      expect(frames).not.toHaveBeenCalled();
      expect(mutations).toHaveLength(0);
      expect(statusLabel(v.root)).toBe('Watching for meetings — 2 browser windows');

      await act(async () => capture.recordDetectorScan({ ...scan, browser_windows: 1 }));
      await step();
      expect(renders).toBe(1);
      expect(statusLabel(v.root)).toBe('Watching for meetings — 1 browser window');
    } finally {
      options.diffed = diffed;
      watch.disconnect();
      v.unmount();
    }
  });

  it('stops its timers when it goes away', async () => {
    capture.setDetectorRunning(true);
    capture.recordDetectorScan(scan);
    const detectorWatch = vi.getTimerCount(); // the stall watch, the detector's own
    const v = mount(<MeetingCaptureCard capture={capture} userAgent={LINUX} />);
    await act(async () => v.button(/Record this meeting/).click());
    await step();
    v.unmount();
    expect(vi.getTimerCount()).toBe(detectorWatch + 1); // and the capture's own health watch
  });
});
