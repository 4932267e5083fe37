import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act } from 'preact/test-utils';
import { ApiClient } from '../api/ApiClient';
import { mount } from '../testing/render';
import { SendNotetakerScreen } from './SendNotetakerScreen';
import { UpcomingMeetings } from './UpcomingMeetings';
import { FAKE_TIMERS, HttpError, fakeService, settle } from './testing';
import type { UpcomingEvent } from './upcoming';

const client = new ApiClient({ base: 'https://api.test', token: () => 'tok' });
const soon = (min: number) => new Date(Date.now() + min * 60_000).toISOString();
const ev = (id: string, e: Partial<UpcomingEvent> = {}): UpcomingEvent => ({ id, provider: 'google', title: `Meeting ${id}`, startTime: soon(20), ...e });

afterEach(() => {
  vi.unstubAllGlobals();
  document.body.innerHTML = '';
});

describe('the upcoming list view', () => {
  it('shows nothing while empty', async () => {
    fakeService({ 'GET bot/upcoming': () => ({ events: [] }) });
    const v = mount(<UpcomingMeetings botAutoJoinEnabled client={client} />);
    await act(() => settle());
    expect(v.root.innerHTML).toBe('');
    v.unmount();
  });

  it('compact with five events: three rows and the link for the two others', async () => {
    fakeService({ 'GET bot/upcoming': () => ({ events: ['1', '2', '3', '4', '5'].map((id) => ev(id, { meetingUrl: 'https://zoom.us/j/1' })) }) });
    const onSeeMore = vi.fn();
    const v = mount(<UpcomingMeetings botAutoJoinEnabled limit={3} compact onSeeMore={onSeeMore} client={client} />);
    await act(() => settle());
    expect(v.root.querySelectorAll('.upcoming-row')).toHaveLength(3);
    expect(v.text()).not.toContain('Upcoming meetings');
    expect(v.text()).toContain('In 20 min');
    expect(v.root.querySelector('.notetaker-chip')?.textContent).toBe('Notetaker will join');
    await v.click('2 more upcoming →');
    expect(onSeeMore).toHaveBeenCalledTimes(1);
    v.unmount();
  });

  it('in full: the heading, every row, the buttons by state and the busy label', async () => {
    let answer!: (v: unknown) => void;
    fakeService({
      'GET bot/upcoming': () => ({
        events: [
          ev('a', { meetingUrl: 'https://zoom.us/j/1', isScheduled: true, isRecurring: true }),
          ev('b', { isExcluded: true, exclusionId: 'x' }),
          ev('c', { meetingUrl: 'https://zoom.us/j/2' }),
          ev('d'),
        ],
      }),
      'POST bot/join': () => new Promise((r) => (answer = r)),
    });
    const v = mount(<UpcomingMeetings botAutoJoinEnabled={false} client={client} />);
    await act(() => settle());
    expect(v.text()).toContain('Upcoming meetings');
    const rows = [...v.root.querySelectorAll<HTMLElement>('.upcoming-row')];
    expect(rows.map((r) => [r.dataset.state, r.querySelector('button')?.textContent ?? null])).toEqual([
      ['scheduled', 'Skip'],
      ['off', 'Re-enable'],
      ['manual', 'Send Notetaker'],
      ['manual', null],
    ]);
    expect(rows[1].style.opacity).toBe('0.65');
    await v.click('Send Notetaker');
    expect(v.button('Sending...').disabled).toBe(true);
    answer({});
    await act(() => settle());
    expect(v.button('Send Notetaker').disabled).toBe(false);
    v.unmount();
  });
});

describe('the send-notetaker screen view', () => {
  beforeEach(() => {
    fakeService({
      'GET bot/upcoming': () => ({ events: [] }),
      'GET bot/meetings': () => ({
        meetings: [
          { id: '1', botStatus: 'recording', meetingPlatform: 'zoom', meetingUrl: 'https://zoom.us/j/1' },
          { id: '2', botStatus: 'failed', meetingPlatform: 'teams', meetingUrl: 'https://teams.microsoft.com/l/2' },
          { id: '3', botStatus: 'completed', meetingPlatform: 'zoom', meetingUrl: 'https://zoom.us/j/3' },
        ],
      }),
      'POST bot/join': () => ({ capture: { dispatched: false, reason: 'Already covered' } }),
    });
  });

  it('sends a pasted link, shows the notice and lists the active sessions', async () => {
    const onBack = vi.fn();
    const v = mount(<SendNotetakerScreen user={{ id: 'u', botAutoJoinEnabled: true }} onBack={onBack} client={client} />);
    await act(() => settle());
    const field = v.root.querySelector<HTMLInputElement>('#notetaker-url')!;
    expect(field.placeholder).toBe('https://zoom.us/j/1234567890');
    expect(v.text()).toContain('Supports Zoom, Google Meet, Microsoft Teams');
    expect(v.button('Send Notetaker').disabled).toBe(true);
    expect(v.text()).toContain('Active Sessions');
    const sessions = [...v.root.querySelectorAll<HTMLElement>('.bot-session')];
    expect(sessions.map((s) => [s.dataset.status, s.querySelector('button') !== null])).toEqual([
      ['recording', false],
      ['failed', true],
    ]);
    await act(async () => {
      field.value = 'https://zoom.us/j/99';
      field.dispatchEvent(new Event('input'));
    });
    await act(async () => void field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' })));
    await act(() => settle());
    expect(v.root.querySelector('.notetaker-notice')?.textContent).toBe('Already covered');
    expect(field.value).toBe('');
    await act(async () => v.root.querySelector<HTMLButtonElement>('button[aria-label=Back]')!.click());
    expect(onBack).toHaveBeenCalled();
    v.unmount();
  });
});

describe('the upcoming list view keeps time', () => {
  beforeEach(() => {
    vi.useFakeTimers(FAKE_TIMERS);
    vi.setSystemTime(Date.parse('2027-01-04T12:00:00Z'));
  });
  afterEach(() => vi.useRealTimers());

  const timeLine = (v: { root: HTMLElement }) => v.root.querySelector('.upcoming-time')?.textContent;

  it('turns "In 1 min" into "Now" when the rounded minutes reach 0, while every load after the first fails', async () => {
    const start = Date.now() + 5 * 60_000 + 10_000;
    let failing = false;
    const svc = fakeService({
      'GET bot/upcoming': () => (failing ? new HttpError(500) : { events: [ev('a', { startTime: new Date(start).toISOString(), attendeeCount: 3 })] }),
    });
    const v = mount(<UpcomingMeetings botAutoJoinEnabled limit={3} compact client={client} />);
    await act(() => settle());
    expect(timeLine(v)).toBe('In 5 min · 3 attendees');
    failing = true;
    const at = async (ms: number) => {
      await act(async () => void (await vi.advanceTimersByTimeAsync(start + ms - Date.now())));
      return timeLine(v);
    };
    expect(await at(-4 * 60_000 - 30_000)).toBe('In 5 min · 3 attendees');
    expect(await at(-4 * 60_000 - 29_000)).toBe('In 4 min · 3 attendees');
    expect(await at(-30_001)).toBe('In 1 min · 3 attendees');
    expect(await at(-29_000)).toBe('Now · 3 attendees');
    expect(await at(10 * 60_000)).toBe('Now · 3 attendees');
    // The loads went on failing all the while: the lines turned by themselves.
    expect(svc.requests.filter((r) => r.path === 'bot/upcoming').length).toBeGreaterThanOrEqual(20);
    v.unmount();
  });

  it('reads the time afresh when the wall clock is stepped, and turns only the line', async () => {
    const start = Date.now() + 30 * 60_000;
    fakeService({ 'GET bot/upcoming': () => ({ events: [ev('a', { startTime: new Date(start).toISOString() })] }) });
    const v = mount(<UpcomingMeetings botAutoJoinEnabled client={client} />);
    await act(() => settle());
    expect(timeLine(v)).toBe('In 30 min');
    const seen: MutationRecord[] = [];
    const changes = new MutationObserver((found) => seen.push(...found));
    changes.observe(v.root, { subtree: true, childList: true, characterData: true, attributes: true });
    vi.setSystemTime(Date.now() + 20 * 60_000);
    // The next wake of the page's clock (its list reload) finds the step.
    await act(async () => void (await vi.advanceTimersByTimeAsync(30_000)));
    expect(timeLine(v)).toBe('In 10 min');
    const line = v.root.querySelector('.upcoming-time')!;
    const touched = [...seen, ...changes.takeRecords()];
    expect(touched.length).toBeGreaterThan(0);
    expect(touched.every((m) => line.contains(m.target))).toBe(true);
    changes.disconnect();
    v.unmount();
  });
});
