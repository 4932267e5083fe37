// The main view's periodic duties (the permission probe, the notes-ready
// poll, the home list's reload, the upcoming meetings) each keep their own
// interval but share one clock. Every due time lies on a common grid counted
// from the first duty's start, so duties whose times fall together run in a
// single wake of the page: each wake costs the web process, the network
// process and the app far more than the few lines of script it runs.
//
// Intervals are counted on the monotonic clock: the wall clock may be set
// back or forward at any time (by hand, by NTP, after a time-zone fix), and
// a duty neither stops nor runs in a burst for it. A duty's first run comes
// its interval after its start, or at most one grid step later, to land on
// the grid; from then on it keeps its interval. A page whose timer fired late
// catches up with one run, not with every run it missed.
//
// The same clock turns what is shown: an age or a time of day asks to be
// woken when the wall clock reaches the instant its text changes. Those
// wakes are not put on the grid (a label turns when its text changes), they
// wait while the page is hidden (nobody sees the text; every label is read
// afresh when the page shows again), and all of them come at once when the
// wall clock is found to have been stepped.
export const GRID_MS = 5_000;

// A wall clock that moves against the monotonic one by more than this
// between two wakes was stepped; slewing never comes near it.
const WALL_STEP_MS = 1_000;

export interface Repeating {
  // Runs `fn` every `ms` (a multiple of the grid) until the returned
  // function is called.
  every(ms: number, fn: () => void): () => void;
}

export interface WallTurns {
  // The wall clock's time now, for what is drawn.
  wallNow(): number;
  // Runs `fn` once, when the wall clock reaches `wallMs` (never, for
  // Infinity), or sooner when the wall clock was stepped or the page shows
  // again. The returned function cancels it.
  at(wallMs: number, fn: () => void): () => void;
}

export interface ClockSources {
  gridMs?: number;
  monotonic?: () => number;
  wall?: () => number;
  // Where the page's visibility is read; none: always visible.
  visibility?: Document | null;
}

interface Duty {
  ms: number;
  due: number;
  fn: () => void;
}

interface Turn {
  wallAt: number;
  fn: () => void;
}

export class ViewClock implements Repeating, WallTurns {
  private readonly duties = new Set<Duty>();
  private readonly turns = new Set<Turn>();
  private readonly gridMs: number;
  private readonly mono: () => number;
  private readonly wall: () => number;
  private readonly doc: Document | null;
  // Where the grid starts; forgotten when the last duty ends.
  private epoch: number | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  // On the monotonic clock.
  private wakeAt = Infinity;
  // Wall minus monotonic time, when the timer was last armed.
  private offset: number | null = null;
  // The wall clock was found stepped while arming: the next wake reads
  // every label afresh.
  private stepSeen = false;

  constructor(sources: ClockSources = {}) {
    this.gridMs = sources.gridMs ?? GRID_MS;
    this.mono = sources.monotonic ?? (() => performance.now());
    this.wall = sources.wall ?? (() => Date.now());
    this.doc = sources.visibility ?? null;
    this.doc?.addEventListener('visibilitychange', () => this.visibilityChanged());
  }

  wallNow(): number {
    return this.wall();
  }

  every(ms: number, fn: () => void): () => void {
    const now = this.mono();
    this.epoch ??= now;
    const steps = Math.ceil((now + ms - this.epoch) / this.gridMs);
    const duty: Duty = { ms, due: this.epoch + steps * this.gridMs, fn };
    this.duties.add(duty);
    this.arm();
    return () => {
      if (!this.duties.delete(duty)) return;
      if (this.duties.size === 0) this.epoch = null;
      this.arm();
    };
  }

  at(wallMs: number, fn: () => void): () => void {
    const turn: Turn = { wallAt: wallMs, fn };
    this.turns.add(turn);
    if (Number.isFinite(wallMs)) this.arm();
    return () => {
      if (this.turns.delete(turn) && Number.isFinite(wallMs)) this.arm();
    };
  }

  private hidden(): boolean {
    return this.doc?.visibilityState === 'hidden';
  }

  // One timer, for the earliest due time.
  private arm(): void {
    const mono = this.mono();
    const wall = this.wall();
    if (this.wallStepped(wall - mono)) this.stepSeen = true;
    this.offset = wall - mono;
    let next = Infinity;
    for (const d of this.duties) next = Math.min(next, d.due);
    if (!this.hidden()) {
      if (this.stepSeen && this.turns.size > 0) next = mono;
      // A millisecond over, so that the wall clock reads the instant itself.
      for (const t of this.turns) if (Number.isFinite(t.wallAt)) next = Math.min(next, mono + Math.max(0, t.wallAt - wall) + 1);
    }
    if (this.timer !== null && Math.abs(next - this.wakeAt) <= 1) return;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.wakeAt = next;
    if (next !== Infinity) this.timer = setTimeout(() => this.wake(), Math.max(0, next - mono));
  }

  private wake(): void {
    this.timer = null;
    this.wakeAt = Infinity;
    const mono = this.mono();
    const wall = this.wall();
    const stepped = this.stepSeen || this.wallStepped(wall - mono);
    this.stepSeen = false;
    const due = [...this.duties].filter((d) => d.due <= mono);
    for (const d of due) {
      do d.due += d.ms;
      while (d.due <= mono);
    }
    const turned = this.hidden() ? [] : [...this.turns].filter((t) => stepped || t.wallAt <= wall);
    for (const t of turned) this.turns.delete(t);
    for (const d of due) {
      // A duty ended by an earlier one in this wake does not run.
      if (this.duties.has(d)) this.run(d.fn, 'a periodic duty');
    }
    for (const t of turned) this.run(t.fn, 'a label');
    this.arm();
  }

  private wallStepped(offset: number): boolean {
    return this.offset !== null && Math.abs(offset - this.offset) > WALL_STEP_MS;
  }

  private visibilityChanged(): void {
    if (!this.hidden()) {
      const turned = [...this.turns];
      this.turns.clear();
      for (const t of turned) this.run(t.fn, 'a label');
    }
    this.arm();
  }

  private run(fn: () => void, what: string): void {
    try {
      fn();
    } catch (e) {
      console.error(`[clock] ${what} failed:`, e);
    }
  }
}

// The one clock of a page.
export const viewClock = new ViewClock({ visibility: typeof document === 'undefined' ? null : document });
