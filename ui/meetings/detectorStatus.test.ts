import { afterEach, describe, expect, it, vi } from 'vitest';
import { DetectorStatus, DetectorStatusStore, describeStatus, msUntilStalled } from './detectorStatus';
import type { DetectionScan } from './types';

const scan = (s: Partial<DetectionScan> = {}): DetectionScan => ({
  matched: null,
  browser_windows: 2,
  titled_windows: 5,
  sample_titles: [],
  ...s,
});
const running = (s: Partial<DetectionScan> | null, at = 1_000_000): DetectorStatus => ({
  running: true,
  stoppedReason: null,
  lastScan: s === null ? null : scan(s),
  lastScanAt: s === null ? null : at,
});
const LINUX = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15';
const MAC = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15';
const NOW = 1_000_000;

describe('describeDetectorStatus', () => {
  it.each<[string, DetectorStatus, boolean, number, string, { label: string; hint?: string; health: string }]>([
    ['auto-capture off, detector running', running({ browser_windows: 3 }), false, NOW, LINUX,
      { label: 'Not watching for meetings', hint: 'Turn auto-capture on, or press Record this meeting when you need it.', health: 'idle' }],
    ['account auto-join off', { running: false, stoppedReason: 'account-auto-join-off', lastScan: null, lastScanAt: null }, true, NOW, LINUX,
      { label: 'Auto-join is off for your account', hint: 'Turn it on in Settings to record meetings automatically.', health: 'warn' }],
    ['signed out', { running: false, stoppedReason: 'signed-out', lastScan: null, lastScanAt: null }, true, NOW, LINUX,
      { label: 'Starting…', health: 'idle' }],
    ['not running without a reason (a failed start)', { running: false, stoppedReason: null, lastScan: null, lastScanAt: null }, true, NOW, LINUX,
      { label: 'Starting…', health: 'idle' }],
    ['running, no scan yet', running(null), true, NOW, LINUX, { label: 'Starting…', health: 'idle' }],
    ['last tick 15 s old', running({}), true, NOW + 15_000, LINUX,
      { label: 'Watching for meetings — 2 browser windows', health: 'good' }],
    ['last tick 15.001 s old', running({}), true, NOW + 15_001, LINUX,
      { label: 'Detector stopped responding', hint: 'Restart Tally Fern, or press Record this meeting to capture now.', health: 'warn' }],
    ['a match', running({ matched: { platform: 'zoom', title: 'Zoom Meeting', meeting_url: null } }), true, NOW, LINUX,
      { label: 'Meeting detected — Zoom Meeting', health: 'good' }],
    ['no titled window (Linux)', running({ titled_windows: 0, browser_windows: 0 }), true, NOW, LINUX,
      { label: "Can't see your windows", hint: "Meetings won't start on their own — press Record this meeting to capture.", health: 'warn' }],
    ['no titled window (Mac)', running({ titled_windows: 0, browser_windows: 0 }), true, NOW, MAC,
      { label: "Can't see your windows", hint: 'Grant Screen Recording permission to Tally Fern, then reopen the app.', health: 'warn' }],
    ['no browser window', running({ browser_windows: 0 }), true, NOW, LINUX,
      { label: 'No browser or meeting app open', hint: 'Open your meeting and this will pick it up.', health: 'idle' }],
    ['one browser window', running({ browser_windows: 1 }), true, NOW, LINUX,
      { label: 'Watching for meetings — 1 browser window', health: 'good' }],
  ])('%s', (_name, status, autoCapture, now, ua, want) => {
    expect(describeStatus(status, autoCapture, now, ua)).toEqual(want);
  });
});

describe('the detector status record', () => {
  it('starts signed out; running keeps the scan, stopping clears it; each change is announced', () => {
    let now = 5;
    const store = new DetectorStatusStore(() => now);
    const seen: DetectorStatus[] = [];
    store.subscribe((s) => seen.push(s));
    expect(seen[0]).toEqual({ running: false, stoppedReason: 'signed-out', lastScan: null, lastScanAt: null });
    store.setRunning(true, 'signed-out');
    store.recordScan(scan());
    now = 9;
    store.setRunning(true);
    expect(store.current).toEqual({ running: true, stoppedReason: null, lastScan: scan(), lastScanAt: 5 });
    store.setRunning(false, 'account-auto-join-off');
    expect(store.current).toEqual({ running: false, stoppedReason: 'account-auto-join-off', lastScan: null, lastScanAt: null });
    store.setRunning(false);
    expect(store.current.stoppedReason).toBeNull();
    expect(seen).toHaveLength(6);
  });

  it('a subscriber that throws does not stop the others', () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const store = new DetectorStatusStore();
    const b = vi.fn();
    store.subscribe(() => {
      throw new Error('x');
    });
    store.subscribe(b);
    store.recordScan(scan());
    expect(b).toHaveBeenCalledTimes(2);
  });

  it('an equal tick renews the record without telling anyone; a different one is announced', () => {
    let now = 100;
    const store = new DetectorStatusStore(() => now);
    store.setRunning(true);
    const seen: DetectorStatus[] = [];
    store.subscribe((s) => seen.push(s));
    store.recordScan(scan());
    expect(seen).toHaveLength(2);
    const told = store.current;
    now = 3_100;
    store.recordScan(scan()); // a new object, equal in every field
    expect(seen).toHaveLength(2);
    expect(store.current).not.toBe(told); // replaced, not edited
    expect(told.lastScanAt).toBe(100);
    expect(store.current.lastScanAt).toBe(3_100);
    const changes: Array<[string, Partial<DetectionScan>]> = [
      ['browser count', { browser_windows: 3 }],
      ['titled count', { browser_windows: 3, titled_windows: 6 }],
      ['a sample title', { browser_windows: 3, titled_windows: 6, sample_titles: ['Inbox'] }],
      ['a match', { browser_windows: 3, titled_windows: 6, sample_titles: ['Inbox'], matched: { platform: 'zoom', title: 'Zoom Meeting', meeting_url: null } }],
      ['the match title', { browser_windows: 3, titled_windows: 6, sample_titles: ['Inbox'], matched: { platform: 'zoom', title: 'Zoom Meeting 2', meeting_url: null } }],
      ['the match URL', { browser_windows: 3, titled_windows: 6, sample_titles: ['Inbox'], matched: { platform: 'zoom', title: 'Zoom Meeting 2', meeting_url: 'https://zoom.us/j/123456789' } }],
    ];
    for (const [what, fields] of changes) {
      const before = seen.length;
      store.recordScan(scan(fields));
      expect(seen.length, what).toBe(before + 1);
      store.recordScan(scan(fields));
      expect(seen.length, `${what}, again`).toBe(before + 1);
    }
  });

  describe('the stall watch', () => {
    afterEach(() => {
      vi.useRealTimers();
    });

    it('tells once, 15.001 s after the last tick, and a tick after that is told again', () => {
      vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date', 'performance'] });
      const store = new DetectorStatusStore();
      // Repeated ticks come as the same object (the bridge hands an
      // unchanged payload over again).
      const repeated = scan();
      store.setRunning(true);
      store.recordScan(repeated);
      const seen: DetectorStatus[] = [];
      store.subscribe((s) => seen.push(s));
      seen.length = 0;
      // Ticks every 3 s keep it quiet and push the watch back each time.
      for (let i = 0; i < 10; i++) {
        vi.advanceTimersByTime(3_000);
        store.recordScan(repeated);
      }
      expect(seen).toHaveLength(0);
      vi.advanceTimersByTime(15_000);
      expect(seen).toHaveLength(0);
      expect(store.describe(true).label).not.toBe('Detector stopped responding');
      vi.advanceTimersByTime(1);
      expect(seen).toHaveLength(1);
      expect(describeStatus(seen[0], true, performance.now()).label).toBe('Detector stopped responding');
      vi.advanceTimersByTime(60_000);
      expect(seen).toHaveLength(1); // told once, no polling
      expect(vi.getTimerCount()).toBe(0);
      store.recordScan(repeated); // equal to the last, but it ends the stall
      expect(seen).toHaveLength(2);
      expect(describeStatus(seen[1], true, performance.now()).label).toBe('Watching for meetings — 2 browser windows');
      store.recordScan(repeated);
      expect(seen).toHaveLength(2);
    });

    it('keeps one timer across ticks: a tick arms none, the watch re-arms from the latest tick when it fires', () => {
      let clock = 0;
      const pending = new Map<number, { at: number; fn: () => void }>();
      let nextId = 1;
      const armed: number[] = [];
      const timers = {
        setTimeout: (fn: () => void, ms: number) => {
          armed.push(ms);
          pending.set(nextId, { at: clock + ms, fn });
          return nextId++;
        },
        clearTimeout: (h: unknown) => void pending.delete(h as number),
      };
      const advance = (ms: number) => {
        const end = clock + ms;
        for (;;) {
          const due = [...pending].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
          if (!due) break;
          pending.delete(due[0]);
          clock = due[1].at;
          due[1].fn();
        }
        clock = end;
      };
      const store = new DetectorStatusStore(() => clock, timers);
      store.setRunning(true);
      const seen = vi.fn();
      store.subscribe(seen);
      store.recordScan(scan());
      expect(armed).toEqual([15_001]);
      // A minute of ticks every 3 s: the one watch is armed 4 times, not 20.
      for (let i = 0; i < 20; i++) {
        advance(3_000);
        store.recordScan(scan());
      }
      expect(armed).toEqual([15_001, 15_000, 15_000, 15_000]);
      expect(pending.size).toBe(1);
      expect(seen).toHaveBeenCalledTimes(2); // subscription, first scan
      // Silence from the last tick on: stalled 15.001 s after it, not before.
      advance(15_000);
      expect(seen).toHaveBeenCalledTimes(2);
      advance(1);
      expect(seen).toHaveBeenCalledTimes(3);
      expect(store.describe(true).label).toBe('Detector stopped responding');
      expect(pending.size).toBe(0);
      // A tick after the stall is told and arms the watch again.
      store.recordScan(scan());
      expect(seen).toHaveBeenCalledTimes(4);
      expect(pending.size).toBe(1);
      // Stopped: no watch left behind, and nothing told later.
      store.setRunning(false);
      expect(pending.size).toBe(0);
      advance(60_000);
      expect(seen).toHaveBeenCalledTimes(5);
    });

    it('reads as stalled 15 s after the last tick, and not before, whatever the wall clock does', () => {
      vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date', 'performance'] });
      const store = new DetectorStatusStore();
      store.setRunning(true);
      for (const step of [-2 * 3_600_000, 3_600_000]) {
        store.recordScan(scan());
        vi.setSystemTime(Date.now() + step);
        expect(store.describe(true).label, `wall clock moved ${step} ms`).not.toBe('Detector stopped responding');
        vi.advanceTimersByTime(14_000);
        expect(store.describe(true).label, `wall clock moved ${step} ms, 14 s`).not.toBe('Detector stopped responding');
        vi.advanceTimersByTime(1_001);
        expect(store.describe(true).label, `wall clock moved ${step} ms, 15 s`).toBe('Detector stopped responding');
      }
    });

    it('is off while the detector is not running', () => {
      vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date', 'performance'] });
      const store = new DetectorStatusStore();
      store.setRunning(true);
      store.recordScan(scan());
      store.setRunning(false);
      expect(vi.getTimerCount()).toBe(0);
      const seen = vi.fn();
      store.subscribe(seen);
      vi.advanceTimersByTime(60_000);
      expect(seen).toHaveBeenCalledTimes(1); // only at subscription
      // Running again with the kept scan of a restart: the watch goes on
      // from that scan's time.
      store.setRunning(true);
      store.recordScan(scan());
      vi.advanceTimersByTime(5_000);
      store.setRunning(true);
      expect(seen).toHaveBeenCalledTimes(4);
      vi.advanceTimersByTime(10_000);
      expect(seen).toHaveBeenCalledTimes(4);
      vi.advanceTimersByTime(1);
      expect(seen).toHaveBeenCalledTimes(5);
    });
  });

  it('tells how long until a running detector would read as stalled', () => {
    expect(msUntilStalled(running({}), NOW + 3_000)).toBe(12_001);
    expect(msUntilStalled(running({}), NOW + 20_000)).toBe(0);
    expect(msUntilStalled(running(null), NOW)).toBeNull();
    expect(msUntilStalled({ running: false, stoppedReason: null, lastScan: null, lastScanAt: null }, NOW)).toBeNull();
  });
});
