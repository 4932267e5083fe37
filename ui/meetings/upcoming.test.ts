import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { walkTurns } from '../testing/turns';
import { ApiClient } from '../api/ApiClient';
import { FAKE_TIMERS, HttpError, fakeService, settle } from './testing';
import { UpcomingEvent, UpcomingMeetingsModel, detailLine, notetakerState, rowAction, timeLabel, timeLabelTurnsAt } from './upcoming';

const client = new ApiClient({ base: 'https://api.test', token: () => 'tok' });
const ev = (e: Partial<UpcomingEvent>): UpcomingEvent => ({ id: 'e1', provider: 'google', title: 'Sync', startTime: '2025-03-04T15:00:00', ...e });

describe('notetaker state and row action', () => {
  it.each<[string, Partial<UpcomingEvent>, boolean, string, string | null]>([
    ['scheduled wins over excluded', { isScheduled: true, isExcluded: true, meetingUrl: 'u' }, false, 'scheduled', 'skip-one'],
    ['excluded', { isExcluded: true, exclusionId: 'x' }, true, 'off', 're-enable'],
    ['auto-join with a link', { meetingUrl: 'https://zoom.us/j/1' }, true, 'will-join', 'skip-one'],
    ['recurring, will join', { meetingUrl: 'https://zoom.us/j/1', isRecurring: true }, true, 'will-join', 'skip'],
    ['auto-join without a link', {}, true, 'manual', null],
    ['no auto-join, a link', { meetingUrl: 'https://zoom.us/j/1' }, false, 'manual', 'send'],
  ])('%s', (_name, fields, autoJoin, state, action) => {
    const e = ev(fields);
    const s = notetakerState(e, autoJoin);
    expect(s).toBe(state);
    expect(rowAction(e, s)).toBe(action);
  });
});

describe('time labels', () => {
  const now = new Date(2025, 2, 4, 10, 0, 0); // local time
  const plus = (ms: number) => new Date(now.getTime() + ms).toISOString();
  it.each([
    ['began 10 minutes ago', plus(-10 * 60_000), 'Now'],
    ['in 29 seconds', plus(29_000), 'Now'],
    ['in 59.4 minutes', plus(59.4 * 60_000), 'In 59 min'],
    ['in 59.6 minutes', plus(59.6 * 60_000), 'Today, 10:59 AM'],
    ['this afternoon', new Date(2025, 2, 4, 15, 5).toISOString(), 'Today, 3:05 PM'],
    ['tomorrow', new Date(2025, 2, 5, 9, 30).toISOString(), 'Tomorrow, 9:30 AM'],
    ['later', new Date(2025, 2, 6, 14, 0).toISOString(), 'Thu 2:00 PM'],
  ])('%s', (_name, start, want) => {
    expect(timeLabel(start, now)).toBe(want);
  });

  it('says when its time label turns, from two days ahead until long after the start', () => {
    const start = new Date(2025, 2, 6, 14, 0).toISOString();
    const turns = walkTurns(
      (t) => timeLabel(start, new Date(t)),
      (t) => timeLabelTurnsAt(start, new Date(t)),
      now.getTime(),
      new Date(2025, 2, 6, 16, 0).getTime(),
    );
    // Midnights, then each minute of the last hour, the last one to "Now".
    expect(turns[0].before).toBe('Thu 2:00 PM');
    expect(turns.map((x) => x.after).slice(0, 2)).toEqual(['Tomorrow, 2:00 PM', 'Today, 2:00 PM']);
    expect(turns.slice(2).map((x) => x.after)).toEqual([...Array.from({ length: 59 }, (_, i) => `In ${59 - i} min`), 'Now']);
    expect(turns.at(-1)!.at).toBe(Date.parse(start) - 30_000 + 1);
    expect(timeLabelTurnsAt(start, new Date(2025, 2, 6, 14, 5))).toBe(Infinity);
  });

  it('adds attendees and the recurrence mark', () => {
    const now2 = new Date(2025, 2, 4, 10, 0);
    const start = new Date(2025, 2, 4, 10, 20).toISOString();
    expect(detailLine(ev({ startTime: start, attendeeCount: 1 }), now2)).toBe('In 20 min · 1 attendee');
    expect(detailLine(ev({ startTime: start, attendeeCount: 4, isRecurring: true }), now2)).toBe('In 20 min · 4 attendees · ↻');
    expect(detailLine(ev({ startTime: start, attendeeCount: 0 }), now2)).toBe('In 20 min');
  });
});

describe('the upcoming list', () => {
  let answers: boolean[];
  let alerts: string[];
  let model: UpcomingMeetingsModel;
  let svc: ReturnType<typeof fakeService>;
  const recurring = ev({ id: 'r1', isRecurring: true, recurringEventId: 'series-1', meetingUrl: 'https://zoom.us/j/1', isScheduled: true });

  beforeEach(() => {
    vi.useFakeTimers(FAKE_TIMERS);
    answers = [];
    alerts = [];
    svc = fakeService({
      'GET bot/upcoming': () => ({ events: [recurring] }),
      'POST bot/exclusions': () => ({ exclusion: { id: 'x1' } }),
    });
    model = new UpcomingMeetingsModel({ client, confirm: () => answers.shift() ?? false, alert: (t) => alerts.push(t) });
  });
  afterEach(() => {
    model.stop();
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it('loads when shown and every 30 s; a failure keeps the list; stopping stops', async () => {
    model.start(() => undefined);
    await settle();
    expect(model.current.events).toEqual([recurring]);
    svc.routes['GET bot/upcoming'] = () => new HttpError(500);
    await vi.advanceTimersByTimeAsync(30_000);
    await settle();
    expect(model.current.events).toEqual([recurring]);
    svc.routes['GET bot/upcoming'] = () => ({});
    await vi.advanceTimersByTimeAsync(30_000);
    await settle();
    expect(model.current.events).toEqual([]);
    model.stop();
    await vi.advanceTimersByTimeAsync(90_000);
    expect(svc.named('GET', 'bot/upcoming')).toHaveLength(3);
  });

  it('a reload that brings the list as it was tells nobody, whatever its times read by now', async () => {
    const soon = ev({ id: 's', startTime: new Date(Date.now() + 20 * 60_000 + 10_000).toISOString() });
    svc.routes['GET bot/upcoming'] = () => ({ events: [soon, recurring] });
    const heard = vi.fn();
    model.start(heard);
    await settle();
    expect(heard).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(60_000); // "In 19 min" by now, drawn by the row itself
    await settle();
    expect(heard).toHaveBeenCalledTimes(1);
    svc.routes['GET bot/upcoming'] = () => ({ events: [recurring] });
    await vi.advanceTimersByTimeAsync(30_000);
    await settle();
    expect(heard).toHaveBeenCalledTimes(2);
    expect(model.current.events).toEqual([recurring]);
    expect(svc.named('GET', 'bot/upcoming')).toHaveLength(4);
  });

  it.each<[string, boolean[], unknown]>([
    ['OK skips this instance', [true], { calendarProvider: 'google', exclusionType: 'instance', calendarEventId: 'r1', eventTitle: 'Sync' }],
    ['Cancel then OK skips the series', [false, true], { calendarProvider: 'google', exclusionType: 'series', recurringEventId: 'series-1', eventTitle: 'Sync' }],
    ['Cancel twice sends nothing', [false, false], null],
  ])('a recurring skip: %s', async (_name, confirms, body) => {
    model.start(() => undefined);
    await settle();
    answers = confirms;
    await model.act(recurring, 'skip');
    const sent = svc.named('POST', 'bot/exclusions');
    expect(sent.map((r) => r.body)).toEqual(body ? [body] : []);
    expect(svc.named('GET', 'bot/upcoming')).toHaveLength(body ? 2 : 1);
    expect(model.current.busy).toBeNull();
  });

  it('a single event is skipped as an instance without a dialog', async () => {
    const confirm = vi.fn(() => false);
    model = new UpcomingMeetingsModel({ client, confirm, alert: () => undefined });
    await model.act(ev({ id: 's1', meetingUrl: 'https://zoom.us/j/2' }), 'skip-one');
    expect(confirm).not.toHaveBeenCalled();
    expect(svc.named('POST', 'bot/exclusions')[0].body).toEqual({ calendarProvider: 'google', exclusionType: 'instance', calendarEventId: 's1', eventTitle: 'Sync' });
  });

  it('re-enables by the exclusion id, and sends the bot, alerting a refusal', async () => {
    svc.routes['DELETE bot/exclusions/ex%2F1'] = () => null;
    svc.routes['POST bot/join'] = () => ({ capture: { dispatched: false, reason: 'Already covered by Zoom RTMS' } });
    await model.act(ev({ isExcluded: true, exclusionId: 'ex/1' }), 're-enable');
    await model.act(ev({ meetingUrl: 'https://zoom.us/j/3', title: 'Demo' }), 'send');
    expect(svc.requests.map((r) => `${r.method} ${r.path}`)).toEqual([
      'DELETE bot/exclusions/ex%2F1',
      'GET bot/upcoming',
      'POST bot/join',
      'GET bot/upcoming',
    ]);
    expect(svc.named('POST', 'bot/join')[0].body).toEqual({ meetingUrl: 'https://zoom.us/j/3', title: 'Demo', source: 'desktop' });
    expect(alerts).toEqual(['Already covered by Zoom RTMS']);
  });

  it('an older answer that lands last does not bring back the skipped row', async () => {
    const excluded = { ...recurring, isScheduled: false, isExcluded: true, exclusionId: 'x1' };
    let answerOld!: () => void;
    svc.routes['GET bot/upcoming'] = () => new Promise((r) => (answerOld = () => r({ events: [recurring] })));
    model.start(() => undefined);
    await settle();
    svc.routes['GET bot/upcoming'] = () => ({ events: [excluded] });
    answers = [true];
    await model.act(recurring, 'skip');
    expect(model.current.events).toEqual([excluded]);
    answerOld();
    await settle();
    expect(model.current.events).toEqual([excluded]);
  });

  it('one action at a time; a failed action is silent and does not reload', async () => {
    let fail!: () => void;
    svc.routes['POST bot/join'] = () => new Promise((_r, reject) => (fail = () => reject(new TypeError('Load failed'))));
    const states: Array<string | null> = [];
    model.start((s) => states.push(s.busy?.action ?? null));
    await settle();
    const first = model.act(ev({ id: 'a', meetingUrl: 'https://zoom.us/j/3' }), 'send');
    await settle();
    expect(model.current.busy).toEqual({ key: 'google:a', action: 'send' });
    await model.act(ev({ id: 'b', isExcluded: true, exclusionId: 'x' }), 're-enable');
    fail();
    await first;
    expect(svc.requests.map((r) => `${r.method} ${r.path}`)).toEqual(['GET bot/upcoming', 'POST bot/join']);
    expect(states.slice(-2)).toEqual(['send', null]);
    expect(alerts).toEqual([]);
  });
});
