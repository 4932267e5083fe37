// The notes-ready poll: while a user is signed in it looks at the five newest
// recordings every 15 seconds and posts "Your notes are ready" once for each
// that turned ready since the poll began. The first poll that succeeds only
// learns what is ready already.
import { api } from '../api/ApiClient';
import { Repeating, viewClock } from '../shell/viewClock';
import { notify } from './notifications';

export const NOTES_READY_POLL_MS = 15_000;

interface RecordingSummary {
  id?: unknown;
  title?: unknown;
  status?: unknown;
}

export interface NotesReadyDeps {
  recent(): Promise<unknown>;
  notify(title: string, body: string): Promise<void> | void;
}

export const serviceNotesReadyDeps: NotesReadyDeps = {
  recent: () => api.get('recordings?limit=5'),
  notify,
};

export class NotesReadyPoll {
  private stopTimer: (() => void) | null = null;
  // Each start is a new run; answers of an earlier one are dropped.
  private run = 0;
  private seen = new Set<string>();
  private seeded = false;
  private inFlight = false;
  private userId: string | null = null;

  constructor(
    private readonly deps: NotesReadyDeps = serviceNotesReadyDeps,
    private readonly clock: Repeating = viewClock,
  ) {}

  get running(): boolean {
    return this.stopTimer !== null;
  }

  get user(): string | null {
    return this.userId;
  }

  // A sign-in: starts over with an empty set for this user, polls at once
  // and then every 15 seconds.
  start(userId: string): void {
    this.stop();
    this.userId = userId;
    this.seen = new Set();
    this.seeded = false;
    const run = this.run;
    void this.poll(run);
    this.stopTimer = this.clock.every(NOTES_READY_POLL_MS, () => void this.poll(run));
  }

  // Sign-out.
  stop(): void {
    this.run += 1;
    this.userId = null;
    this.inFlight = false;
    this.stopTimer?.();
    this.stopTimer = null;
  }

  private async poll(run: number): Promise<void> {
    // A slow answer is not overtaken by the next tick.
    if (this.inFlight) return;
    this.inFlight = true;
    let answer: unknown;
    try {
      answer = await this.deps.recent();
    } catch {
      return; // silent; a failed poll changes nothing
    } finally {
      if (run === this.run) this.inFlight = false;
    }
    if (run !== this.run) return;
    const recordings = (answer as { recordings?: unknown } | null)?.recordings;
    if (!Array.isArray(recordings)) return;
    for (const r of recordings as RecordingSummary[]) {
      if (!r || r.status !== 'ready' || (typeof r.id !== 'string' && typeof r.id !== 'number')) continue;
      const id = String(r.id);
      if (this.seeded && !this.seen.has(id)) {
        try {
          void Promise.resolve(this.deps.notify('Your notes are ready', typeof r.title === 'string' ? r.title : '')).catch(
            () => undefined,
          );
        } catch {
          // posting failures are the notification helper's to swallow
        }
      }
      this.seen.add(id);
    }
    this.seeded = true;
  }
}
