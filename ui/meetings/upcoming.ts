// The user's upcoming calendar meetings with their notetaker state, and the
// one-at-a-time actions on them: skip, skip a series, re-enable, send.
import type { ApiClient } from '../api/ApiClient';
import type { Reading } from '../shell/TurningText';
import { Repeating, viewClock } from '../shell/viewClock';
import type { JoinAnswer } from './notetaker';

export interface UpcomingEvent {
  id: string;
  provider: string;
  title: string;
  startTime: string;
  attendeeCount?: number;
  isRecurring?: boolean;
  recurringEventId?: string;
  meetingUrl?: string;
  isScheduled?: boolean;
  isExcluded?: boolean;
  exclusionId?: string;
}

export type NotetakerState = 'scheduled' | 'will-join' | 'off' | 'manual';

export function notetakerState(e: UpcomingEvent, botAutoJoinEnabled: boolean): NotetakerState {
  if (e.isScheduled) return 'scheduled';
  if (e.isExcluded) return 'off';
  if (botAutoJoinEnabled && e.meetingUrl) return 'will-join';
  return 'manual';
}

export type RowAction = 'send' | 'skip' | 'skip-one' | 're-enable';

// The one action button of a row, or none.
export function rowAction(e: UpcomingEvent, state: NotetakerState): RowAction | null {
  if (state === 'manual') return e.meetingUrl ? 'send' : null;
  if (state === 'off') return 're-enable';
  return e.isRecurring ? 'skip' : 'skip-one';
}

export const ACTION_LABELS: Record<RowAction, { idle: string; busy: string }> = {
  send: { idle: 'Send Notetaker', busy: 'Sending...' },
  skip: { idle: 'Skip', busy: 'Skipping...' },
  'skip-one': { idle: 'Skip this one', busy: 'Skipping...' },
  're-enable': { idle: 'Re-enable', busy: 'Re-enabling...' },
};

const timeOfDay = (d: Date) => d.toLocaleTimeString('en-US', { hour: 'numeric', minute: '2-digit' });

const dayStart = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();

// "Now", "In 12 min", "Today, 3:00 PM", "Tomorrow, 9:30 AM", "Thu 3:00 PM".
export function timeLabel(startTime: string, now: Date): string {
  const start = new Date(startTime);
  if (Number.isNaN(start.getTime())) return '';
  const minutes = Math.round((start.getTime() - now.getTime()) / 60_000);
  if (minutes <= 0) return 'Now';
  if (minutes < 60) return `In ${minutes} min`;
  const days = Math.round((dayStart(start) - dayStart(now)) / 86_400_000);
  if (days === 0) return `Today, ${timeOfDay(start)}`;
  if (days === 1) return `Tomorrow, ${timeOfDay(start)}`;
  return start.toLocaleString('en-US', { weekday: 'short', hour: 'numeric', minute: '2-digit' });
}

// The first instant after `now` at which `timeLabel` reads otherwise: the
// next turn of the rounded minutes while under the hour (the last one to
// "Now"); further off, the start's last hour coming or the next midnight
// ("Tomorrow" to "Today"), whichever is first.
export function timeLabelTurnsAt(startTime: string, now: Date): number {
  const start = new Date(startTime).getTime();
  if (Number.isNaN(start)) return Infinity;
  const minutes = Math.round((start - now.getTime()) / 60_000);
  if (minutes <= 0) return Infinity;
  // Math.round gives m from m - 0.5 minutes before the start; a
  // millisecond later it gives m - 1.
  const nextMinute = start - (Math.min(minutes, 60) - 0.5) * 60_000 + 1;
  if (minutes < 60) return nextMinute;
  const midnight = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1).getTime();
  return Math.min(nextMinute, midnight);
}

// The line under a row's title: the time, the attendees, the recurrence mark.
export function detailLine(e: UpcomingEvent, now: Date): string {
  let line = timeLabel(e.startTime, now);
  const n = typeof e.attendeeCount === 'number' ? e.attendeeCount : 0;
  if (n > 0) line += ` · ${n} attendee${n === 1 ? '' : 's'}`;
  if (e.isRecurring) line += ' · ↻';
  return line;
}

export function detailReading(e: UpcomingEvent, at: number): Reading {
  const now = new Date(at);
  return { text: detailLine(e, now), turnsAt: timeLabelTurnsAt(e.startTime, now) };
}

export const eventKey = (e: UpcomingEvent) => `${e.provider}:${e.id}`;

export const UPCOMING_REFRESH_MS = 30_000;

export interface UpcomingState {
  // null until the first successful load.
  events: UpcomingEvent[] | null;
  // The row whose action runs, and which one.
  busy: { key: string; action: RowAction } | null;
}

export interface UpcomingDeps {
  client: ApiClient;
  confirm: (text: string) => boolean;
  alert: (text: string) => void;
  // Times the reloads; the page's one clock by default.
  clock?: Repeating;
}

// One view's copy of the list: loads when started, every 30 s while shown.
export class UpcomingMeetingsModel {
  private state: UpcomingState;
  private stopReloads: (() => void) | null = null;
  private stopped = false;
  // Numbers the loads: a slow answer never overwrites a newer one (the 30 s
  // reload may still be out when an action's reload lands).
  private loads = 0;
  private listener: (s: UpcomingState) => void = () => undefined;

  constructor(private readonly deps: UpcomingDeps) {
    this.state = { events: null, busy: null };
  }

  get current(): UpcomingState {
    return this.state;
  }

  start(listener: (s: UpcomingState) => void): void {
    this.listener = listener;
    void this.load();
    this.stopReloads = (this.deps.clock ?? viewClock).every(UPCOMING_REFRESH_MS, () => void this.load());
  }

  stop(): void {
    this.stopped = true;
    this.stopReloads?.();
    this.stopReloads = null;
  }

  private set(patch: Partial<UpcomingState>): void {
    if (this.stopped) return;
    this.state = { ...this.state, ...patch };
    this.listener(this.state);
  }

  async load(): Promise<void> {
    const seq = ++this.loads;
    try {
      const answer = await this.deps.client.get<{ events?: unknown } | null>('bot/upcoming');
      if (seq !== this.loads) return;
      const events = Array.isArray(answer?.events) ? (answer.events as UpcomingEvent[]) : [];
      // The list as it was: nothing to redraw (the time lines turn by
      // themselves).
      const was = this.state.events;
      if (was !== null && JSON.stringify(was) === JSON.stringify(events)) return;
      this.set({ events });
    } catch {
      // The list stays as it was.
    }
  }

  // Runs the action of `e`'s row unless another action runs.
  async act(e: UpcomingEvent, action: RowAction): Promise<void> {
    if (this.state.busy) return;
    this.set({ busy: { key: eventKey(e), action } });
    try {
      const sent = await this.request(e, action);
      if (sent) await this.load();
    } catch {
      // Failed actions are silent and leave the list as it is.
    } finally {
      this.set({ busy: null });
    }
  }

  // Answers whether a request was sent (and the list wants reloading).
  private async request(e: UpcomingEvent, action: RowAction): Promise<boolean> {
    const { client } = this.deps;
    switch (action) {
      case 'skip':
      case 'skip-one': {
        let type: 'instance' | 'series' = 'instance';
        if (e.isRecurring) {
          if (!this.deps.confirm('Skip just this meeting? Click OK for just this one, Cancel to skip the whole series.')) {
            if (!this.deps.confirm('Skip every meeting in this series?')) return false;
            type = 'series';
          }
        }
        const body: Record<string, unknown> = { calendarProvider: e.provider, exclusionType: type };
        if (type === 'instance') body.calendarEventId = e.id;
        else body.recurringEventId = e.recurringEventId;
        body.eventTitle = e.title;
        await client.post('bot/exclusions', body);
        return true;
      }
      case 're-enable':
        if (!e.exclusionId) return false;
        await client.delete(`bot/exclusions/${encodeURIComponent(e.exclusionId)}`);
        return true;
      case 'send': {
        if (!e.meetingUrl) return false;
        const answer = await client.post<JoinAnswer | null>('bot/join', { meetingUrl: e.meetingUrl, title: e.title, source: 'desktop' });
        if (answer?.capture && answer.capture.dispatched === false) this.deps.alert(String(answer.capture.reason ?? ''));
        return true;
      }
    }
  }
}
