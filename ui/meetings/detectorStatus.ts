// What the meeting detector is doing, for the home screen's meeting card:
// the status record with its subscribers, and the card's one-line text.
import type { DetectionScan } from './types';

export type StoppedReason = 'signed-out' | 'account-auto-join-off';

export interface DetectorStatus {
  running: boolean;
  stoppedReason: StoppedReason | null;
  lastScan: DetectionScan | null;
  lastScanAt: number | null;
}

export type DetectorHealth = 'idle' | 'warn' | 'good';

export interface DetectorStatusText {
  label: string;
  hint?: string;
  health: DetectorHealth;
}

// A detector that has not ticked for longer than this has stalled.
export const STALLED_AFTER_MS = 15_000;

// Calls each listener in subscription order; one that throws is skipped.
export class Subscribers<T> {
  private readonly listeners: Array<(value: T) => void> = [];

  add(listener: (value: T) => void, current: T): () => void {
    this.listeners.push(listener);
    safeCall(listener, current);
    return () => {
      const i = this.listeners.indexOf(listener);
      if (i >= 0) this.listeners.splice(i, 1);
    };
  }

  announce(value: T): void {
    for (const l of [...this.listeners]) safeCall(l, value);
  }
}

function safeCall<T>(listener: (value: T) => void, value: T): void {
  try {
    listener(value);
  } catch (e) {
    console.error('[meetings] subscriber failed:', e);
  }
}

// Timers of the stall watch; tests hand in fakes or use fake timers.
export interface StallTimers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

const globalTimers: StallTimers = {
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

// Two scans that nothing drawn from the status could tell apart.
export function sameScan(a: DetectionScan, b: DetectionScan): boolean {
  const m = a.matched;
  const n = b.matched;
  return (
    a.browser_windows === b.browser_windows &&
    a.titled_windows === b.titled_windows &&
    a.sample_titles.length === b.sample_titles.length &&
    a.sample_titles.every((t, i) => t === b.sample_titles[i]) &&
    (m === n || (!!m && !!n && m.platform === n.platform && m.title === n.title && m.meeting_url === n.meeting_url))
  );
}

export class DetectorStatusStore {
  private status: DetectorStatus = { running: false, stoppedReason: 'signed-out', lastScan: null, lastScanAt: null };
  private readonly subscribers = new Subscribers<DetectorStatus>();
  // Whether subscribers were last told of a status that reads as stalled.
  private stallAnnounced = false;
  private stallTimer: unknown = null;

  constructor(
    private readonly now: () => number = () => performance.now(),
    private readonly timers: StallTimers = globalTimers,
  ) {}

  get current(): DetectorStatus {
    return this.status;
  }

  describe(autoCapture: boolean, userAgent?: string): DetectorStatusText {
    return describeStatus(this.status, autoCapture, this.now(), userAgent);
  }

  subscribe(listener: (s: DetectorStatus) => void): () => void {
    return this.subscribers.add(listener, this.status);
  }

  setRunning(running: boolean, reason: StoppedReason | null = null): void {
    this.status = running
      ? { running, stoppedReason: null, lastScan: this.status.lastScan, lastScanAt: this.status.lastScanAt }
      : { running, stoppedReason: reason, lastScan: null, lastScanAt: null };
    this.stallAnnounced = false;
    this.watchForStall();
    this.subscribers.announce(this.status);
  }

  // A tick arrives every few seconds and almost always says what the last
  // one said: then the record is renewed without telling anyone, so nothing
  // redraws. An armed stall watch is left alone: it reads the tick's time
  // when it fires, so a tick costs no timer of its own.
  recordScan(scan: DetectionScan): void {
    const previous = this.status.lastScan;
    // A repeated tick is the very object of the one before.
    const unchanged = previous !== null && !this.stallAnnounced && (previous === scan || sameScan(previous, scan));
    this.status = { ...this.status, lastScan: scan, lastScanAt: this.now() };
    this.stallAnnounced = false;
    if (this.stallTimer === null) this.armStallWatch();
    if (!unchanged) this.subscribers.announce(this.status);
  }

  // Once no tick came for longer than the stall limit, subscribers are told,
  // so what they draw turns to "stalled" without a tick to prompt it.
  private watchForStall(): void {
    if (this.stallTimer !== null) this.timers.clearTimeout(this.stallTimer);
    this.stallTimer = null;
    this.armStallWatch();
  }

  private armStallWatch(): void {
    const wait = msUntilStalled(this.status, this.now());
    if (wait === null) return;
    this.stallTimer = this.timers.setTimeout(() => {
      this.stallTimer = null;
      const left = msUntilStalled(this.status, this.now());
      if (left === null) return;
      // Ticks came meanwhile: wait on from the latest one.
      if (left > 0) {
        this.armStallWatch();
        return;
      }
      this.stallAnnounced = true;
      this.status = { ...this.status };
      this.subscribers.announce(this.status);
    }, wait);
  }
}

const isMacAgent = (userAgent: string) => /mac/i.test(userAgent);

// The first rule that applies gives the text.
export function describeStatus(
  status: DetectorStatus,
  autoCapture: boolean,
  now: number,
  userAgent: string = typeof navigator === 'undefined' ? '' : navigator.userAgent,
): DetectorStatusText {
  if (!autoCapture) {
    return {
      label: 'Not watching for meetings',
      hint: 'Turn auto-capture on, or press Record this meeting when you need it.',
      health: 'idle',
    };
  }
  if (!status.running && status.stoppedReason === 'account-auto-join-off') {
    return {
      label: 'Auto-join is off for your account',
      hint: 'Turn it on in Settings to record meetings automatically.',
      health: 'warn',
    };
  }
  if (!status.running || !status.lastScan || status.lastScanAt === null) return { label: 'Starting…', health: 'idle' };
  if (now - status.lastScanAt > STALLED_AFTER_MS) {
    return {
      label: 'Detector stopped responding',
      hint: 'Restart Tally Fern, or press Record this meeting to capture now.',
      health: 'warn',
    };
  }
  const scan = status.lastScan;
  if (scan.matched) return { label: `Meeting detected — ${scan.matched.title}`, health: 'good' };
  if (scan.titled_windows === 0) {
    return {
      label: "Can't see your windows",
      hint: isMacAgent(userAgent)
        ? 'Grant Screen Recording permission to Tally Fern, then reopen the app.'
        : "Meetings won't start on their own — press Record this meeting to capture.",
      health: 'warn',
    };
  }
  if (scan.browser_windows === 0) {
    return { label: 'No browser or meeting app open', hint: 'Open your meeting and this will pick it up.', health: 'idle' };
  }
  const n = scan.browser_windows;
  return { label: `Watching for meetings — ${n} browser window${n === 1 ? '' : 's'}`, health: 'good' };
}

// How long until a running detector's status would read as stalled; null
// when nothing can stall (not running, no scan yet).
export function msUntilStalled(status: DetectorStatus, now: number): number | null {
  if (!status.running || status.lastScanAt === null) return null;
  return Math.max(0, status.lastScanAt + STALLED_AFTER_MS + 1 - now);
}
