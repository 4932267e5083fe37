// The main view's periodic duties (the permission probe, the notes-ready
// poll, the home list's reload, the upcoming meetings) each keep their own
// interval but share one clock. Every due time lies on a common grid counted
// from the first duty's start, so duties whose times fall together run in a
// single wake of the page: each wake costs the web process, the network
// process and the app far more than the few lines of script it runs.
//
// A duty's first run comes its interval after its start, or at most one grid
// step later, to land on the grid; from then on it keeps its interval. A
// page that was put to sleep catches up with one run, not with every run it
// missed.
export const GRID_MS = 5_000;

export interface Repeating {
  // Runs `fn` every `ms` (a multiple of the grid) until the returned
  // function is called.
  every(ms: number, fn: () => void): () => void;
}

interface Duty {
  ms: number;
  due: number;
  fn: () => void;
}

export class ViewClock implements Repeating {
  private readonly duties = new Set<Duty>();
  // Where the grid starts; forgotten when the last duty ends.
  private epoch: number | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private wakeAt = Infinity;

  constructor(private readonly gridMs = GRID_MS) {}

  every(ms: number, fn: () => void): () => void {
    const now = Date.now();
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

  // One timer, for the earliest due time.
  private arm(): void {
    let next = Infinity;
    for (const d of this.duties) next = Math.min(next, d.due);
    if (this.timer !== null && next === this.wakeAt) return;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.wakeAt = next;
    if (next !== Infinity) this.timer = setTimeout(() => this.wake(), Math.max(0, next - Date.now()));
  }

  private wake(): void {
    this.timer = null;
    this.wakeAt = Infinity;
    const now = Date.now();
    const due = [...this.duties].filter((d) => d.due <= now);
    for (const d of due) {
      do d.due += d.ms;
      while (d.due <= now);
    }
    for (const d of due) {
      // A duty ended by an earlier one in this wake does not run.
      if (!this.duties.has(d)) continue;
      try {
        d.fn();
      } catch (e) {
        console.error('[clock] a periodic duty failed:', e);
      }
    }
    this.arm();
  }
}

// The one clock of a page.
export const viewClock = new ViewClock();
