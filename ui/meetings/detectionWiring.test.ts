import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { invoke, listen } from '../bridge/native';
import { FakeBridge, installFakeBridge } from '../testing/fakes';
import { MeetingAutoCapture } from './MeetingAutoCapture';
import { wireMeetingDetection } from './detectionWiring';
import { recordingNotifier, settle } from './testing';
import type { DetectedMeeting, DetectionScan } from './types';

const bob = { id: 'u2', email: 'bob@example.com', botAutoJoinEnabled: true };
const meeting: DetectedMeeting = { platform: 'zoom', title: 'Zoom Meeting', meeting_url: 'https://zoom.us/j/1' };
const tick: DetectionScan = { matched: null, browser_windows: 1, titled_windows: 2, sample_titles: ['Inbox'] };

let bridge: FakeBridge;
let capture: MeetingAutoCapture;
let notetaker: ReturnType<typeof vi.fn>;
let listened: string[];
let reused: string[];
let unlistened: string[];

beforeEach(() => {
  localStorage.clear();
  bridge = installFakeBridge();
  listened = [];
  reused = [];
  unlistened = [];
  const page = window.__TALLYFERN__!;
  const realListen = page.listen;
  page.listen = async (event, handler, options) => {
    listened.push(event);
    if (options?.reuseUnchanged) reused.push(event);
    const un = await realListen(event, handler);
    return () => {
      unlistened.push(event);
      un();
    };
  };
  bridge.answers.start_meeting_detection = () => null;
  bridge.answers.stop_meeting_detection = () => null;
  bridge.answers.start_system_audio_recording = () => '/data/a.wav';
  bridge.answers.stop_system_audio_recording = () => ({ is_recording: false, duration_seconds: 4, file_path: '/data/a.wav', audio_level: 0, media_type: 'audio' });
  bridge.answers.delete_local_file = () => null;
  capture = new MeetingAutoCapture({
    bridge: { invoke, listen },
    notifier: recordingNotifier().notifier,
    upload: async () => 'rec',
    announceRecordingsChanged: () => undefined,
    token: () => 't',
  });
  notetaker = vi.fn(async () => 'sent');
});
afterEach(() => vi.restoreAllMocks());

const wire = (user: typeof bob | null) => wireMeetingDetection(user, { bridge: { invoke, listen }, capture, notetaker });
const commands = () => bridge.calls.map(([c]) => c);

describe('the meeting-detection wiring', () => {
  it.each([
    ['nobody signed in', null, 'signed-out'],
    ['auto-join off', { ...bob, botAutoJoinEnabled: false }, 'account-auto-join-off'],
    ['auto-join absent', { id: 'u3' }, 'account-auto-join-off'],
  ])('%s: no detection, reason %s', async (_name, user, reason) => {
    capture.setDetectorRunning(true);
    wire(user as typeof bob);
    await settle();
    expect(capture.detector.current).toMatchObject({ running: false, stoppedReason: reason });
    expect(listened).toEqual([]);
    expect(commands()).toEqual([]);
  });

  it('listens to the three events, then starts the detector and reports it running', async () => {
    wire(bob);
    expect(capture.detector.current.running).toBe(false);
    await settle();
    expect(listened).toEqual(['meeting-detector-tick', 'meeting-detected', 'meeting-ended']);
    // Only the tick, which is only read, may come as the object it was before.
    expect(reused).toEqual(['meeting-detector-tick']);
    expect(commands()).toEqual(['start_meeting_detection']);
    expect(capture.detector.current).toMatchObject({ running: true, stoppedReason: null });
    bridge.fire('meeting-detector-tick', tick);
    expect(capture.detector.current.lastScan).toEqual(tick);
  });

  it('a failed start leaves the status "Starting…"', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    bridge.answers.start_meeting_detection = () => {
      throw 'no thread';
    };
    wire(bob);
    await settle();
    expect(error).toHaveBeenCalledWith('[meeting-detection] failed to initialize:', 'no thread');
    expect(capture.detector.current).toMatchObject({ running: false, stoppedReason: null });
    expect(capture.describeDetectorStatus(true).label).toBe('Starting…');
  });

  it('a detected meeting is recorded; with auto-capture off it takes the notetaker road', async () => {
    wire(bob);
    await settle();
    bridge.fire('meeting-detected', meeting);
    await settle();
    expect(capture.current?.phase).toBe('recording');
    expect(notetaker).not.toHaveBeenCalled();
    bridge.fire('meeting-detected', { ...meeting, title: 'Other' });
    await settle();
    expect(notetaker).not.toHaveBeenCalled();

    bridge.fire('meeting-ended', null);
    await settle();
    expect(capture.current).toBeNull();
    localStorage.setItem('autoCaptureMeetings', 'false');
    bridge.fire('meeting-detected', meeting);
    await settle();
    expect(notetaker).toHaveBeenCalledWith(meeting);
  });

  it('a capture that cannot start takes the notetaker road', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    bridge.answers.start_system_audio_recording = () => {
      throw 'Failed to connect to PipeWire daemon: Host is down';
    };
    wire(bob);
    await settle();
    bridge.fire('meeting-detected', meeting);
    await settle();
    expect(notetaker).toHaveBeenCalledWith(meeting);
    expect(capture.current).toBeNull();
  });

  it('undoing stops the detector, removes the listeners and ends a detected capture', async () => {
    const undo = wire(bob);
    await settle();
    bridge.fire('meeting-detected', meeting);
    await settle();
    expect(capture.current?.phase).toBe('recording');
    undo();
    await settle();
    expect(capture.detector.current).toMatchObject({ running: false, stoppedReason: null });
    expect(commands()).toContain('stop_meeting_detection');
    expect(commands()).toContain('stop_system_audio_recording');
    expect(capture.current).toBeNull();
    expect(unlistened.sort()).toEqual(['meeting-detected', 'meeting-detector-tick', 'meeting-ended']);
    // Events of the last poll that still arrive change nothing.
    bridge.fire('meeting-detected', meeting);
    bridge.fire('meeting-detector-tick', tick);
    await settle();
    expect(capture.current).toBeNull();
    expect(capture.detector.current.lastScan).toBeNull();
  });

  it('undoing keeps a capture started by hand', async () => {
    const undo = wire(bob);
    await settle();
    await capture.startManualCapture();
    undo();
    await settle();
    expect(capture.current?.phase).toBe('recording');
  });

  it('undone before the listeners are in place: no start, listeners removed when they arrive', async () => {
    const undo = wire(bob);
    undo();
    await settle();
    expect(commands()).toEqual(['stop_meeting_detection']);
    expect(unlistened).toHaveLength(3);
    expect(capture.detector.current.running).toBe(false);
  });
});
