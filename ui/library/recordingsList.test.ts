import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { RecordingsList, inSearchMode } from './recordingsList';
import { RECORDINGS_CHANGED } from './upload';
import { TestService, drain, testService } from './testService';

const rows = (n: number, from = 0, extra: Record<string, unknown> = {}) =>
  Array.from({ length: n }, (_, i) => ({ id: `r${from + i}`, title: `Recording ${from + i}`, ...extra }));

let svc: TestService;
let events: EventTarget;
let list: RecordingsList;

beforeEach(() => {
  vi.useFakeTimers();
  svc = testService();
  events = new EventTarget();
  list = new RecordingsList({ client: svc.client, events });
});
afterEach(() => {
  list.dispose();
  vi.useRealTimers();
});

const ids = () => list.state.rows.map((r) => r.id);
const listCalls = () => svc.paths().filter((p) => p.startsWith('GET recordings?limit'));

describe('the list', () => {
  it('loads the first page with the spinner on, then offers "Load more" while more rows came than shown', async () => {
    svc.route = (_m, path) => (path.includes('offset=0') ? [200, { recordings: rows(11) }] : [200, { recordings: rows(1, 10) }]);
    expect(list.state.loading).toBe(true);
    list.start();
    await drain();
    expect(svc.paths()).toEqual(['GET recordings?limit=11&offset=0']);
    expect(ids()).toEqual(rows(10).map((r) => r.id));
    expect(list.state).toMatchObject({ loading: false, hasMore: true });

    list.loadMore();
    expect(list.state.loadingMore).toBe(true);
    await drain();
    expect(svc.paths().at(-1)).toBe('GET recordings?limit=11&offset=10');
    expect(ids()).toHaveLength(11);
    expect(list.state).toMatchObject({ loadingMore: false, hasMore: false });
  });

  it('a tab asks its server filter and replaces the list; "Docs" pages after the last document shown', async () => {
    const docsAt = (offset: number) =>
      rows(31, offset).map((r, i) => ({ ...r, mediaType: (offset + i) % 3 === 0 ? 'document' : 'audio' }));
    svc.route = (_m, path) => {
      const offset = Number(/offset=(\d+)/.exec(path)?.[1]);
      return [200, { recordings: path.includes('limit=31') ? docsAt(offset) : rows(3) }];
    };
    list.start();
    await drain();
    list.setFilter('meetings');
    expect(list.state.loading).toBe(true);
    await drain();
    expect(svc.paths().at(-1)).toBe('GET recordings?limit=11&offset=0&type=meeting');

    list.setFilter('docs');
    await drain();
    expect(svc.paths().at(-1)).toBe('GET recordings?limit=31&offset=0');
    // Documents at 0, 3, ..., 30: eleven of them, so ten show and more is offered.
    expect(ids()).toEqual(['r0', 'r3', 'r6', 'r9', 'r12', 'r15', 'r18', 'r21', 'r24', 'r27']);
    expect(list.state.hasMore).toBe(true);
    list.loadMore();
    await drain();
    expect(svc.paths().at(-1)).toBe('GET recordings?limit=31&offset=28');
    expect(ids().slice(10, 12)).toEqual(['r30', 'r33']);
  });

  it('a failed first page empties the list; a failed "Load more" keeps it', async () => {
    svc.route = () => [200, { recordings: rows(11) }];
    list.start();
    await drain();
    svc.route = () => [500, { error: 'down' }];
    list.loadMore();
    await drain();
    expect(ids()).toHaveLength(10);
    expect(list.state.loadingMore).toBe(false);
    list.setFilter('videos');
    await drain();
    expect(list.state).toMatchObject({ rows: [], loading: false, hasMore: false });
  });

  it('a late answer for an earlier tab never replaces the current list', async () => {
    list.start();
    const first = svc.sent[0];
    list.setFilter('meetings');
    const meetings = svc.sent[1];
    meetings.answer(200, { recordings: rows(2, 0, { type: 'meeting' }) });
    await drain();
    first.answer(200, { recordings: rows(11, 100) });
    await drain();
    expect(ids()).toEqual(['r0', 'r1']);
    expect(list.state).toMatchObject({ filter: 'meetings', loading: false, hasMore: false });
  });

  it('a "Load more" answer that arrives after a reload is dropped, and the reload ends its "Loading..."', async () => {
    svc.route = () => [200, { recordings: rows(11) }];
    list.start();
    await drain();
    svc.route = () => undefined;
    list.loadMore();
    const more = svc.sent.at(-1)!;
    void list.reload();
    const reload = svc.sent.at(-1)!;
    reload.answer(200, { recordings: rows(4, 50) });
    await drain();
    expect(list.state.loadingMore).toBe(false);
    more.answer(200, { recordings: rows(11, 10) });
    await drain();
    expect(ids()).toEqual(['r50', 'r51', 'r52', 'r53']);
  });

  it('reloads the first page every 15 s and on "tallyfern-recordings-changed", until disposed', async () => {
    svc.route = (_m, path) => [200, { recordings: path.includes('offset=0') ? rows(11) : rows(11, 10) }];
    list.start();
    await drain();
    list.loadMore();
    await drain();
    expect(ids()).toHaveLength(20);

    await vi.advanceTimersByTimeAsync(14_999);
    expect(listCalls()).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    await drain();
    expect(listCalls()).toHaveLength(3);
    expect(listCalls()[2]).toBe('GET recordings?limit=11&offset=0');
    expect(ids()).toHaveLength(10);
    expect(list.state.loading).toBe(false);

    events.dispatchEvent(new Event(RECORDINGS_CHANGED));
    await drain();
    expect(listCalls()).toHaveLength(4);

    list.dispose();
    events.dispatchEvent(new Event(RECORDINGS_CHANGED));
    await vi.advanceTimersByTimeAsync(60_000);
    expect(listCalls()).toHaveLength(4);
  });
});

describe('reloads that bring nothing new', () => {
  const HOUR = 3_600_000;
  it('tell nobody when the list comes back as it was, and keep the rows that did not change', async () => {
    let answer = rows(3, 0, { status: 'ready', createdAt: new Date(Date.now() - 2 * HOUR).toISOString() });
    svc.route = () => [200, { recordings: answer }];
    list.start();
    await drain();
    const first = list.state;
    const seen = vi.fn();
    list.subscribe(seen);

    await list.reload();
    expect(seen).not.toHaveBeenCalled();
    expect(list.state).toBe(first);

    answer = answer.map((r) => (r.id === 'r1' ? { ...r, status: 'summarizing' } : { ...r }));
    await list.reload();
    expect(seen).toHaveBeenCalledTimes(1);
    const [r0, r1, r2] = list.state.rows;
    expect([r0 === first.rows[0], r1 === first.rows[1], r2 === first.rows[2]]).toEqual([true, false, true]);
    expect(r1.status).toBe('summarizing');
  });

  it('tell nobody even when the rows\' ages read otherwise by now: ages turn where they are drawn', async () => {
    const at = (ms: number) => new Date(Date.now() - ms).toISOString();
    const answer = [{ id: 'new', createdAt: at(20_000) }, { id: 'old', createdAt: at(3 * HOUR) }];
    svc.route = () => [200, { recordings: answer }];
    list.start();
    await drain();
    const first = list.state;
    const seen = vi.fn();
    list.subscribe(seen);
    vi.setSystemTime(Date.now() + 2 * 60_000); // "Just now" reads "2m ago" by now
    await list.reload();
    expect(seen).not.toHaveBeenCalled();
    expect(list.state).toBe(first);
  });
});

describe('search', () => {
  const searches = () => svc.paths().filter((p) => p.includes('search='));

  beforeEach(async () => {
    svc.route = (_m, path) => (path.includes('search=') ? undefined : [200, { recordings: rows(3) }]);
    list.start();
    await drain();
  });

  it('sends one request 300 ms after the last change, with the trimmed text', async () => {
    for (const text of ['s', 'st', 'sta', ' stand ']) {
      list.setSearch(text);
      await vi.advanceTimersByTimeAsync(299);
    }
    expect(searches()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(searches()).toEqual(['GET recordings?search=stand&limit=10']);
    expect(inSearchMode(list.state)).toBe(true);
    expect(list.state.results).toBeNull();
    svc.sent.at(-1)!.answer(200, { recordings: rows(2, 40) });
    await drain();
    expect(list.state.results!.map((r) => r.id)).toEqual(['r40', 'r41']);
    // The list itself stays under the results.
    expect(ids()).toEqual(['r0', 'r1', 'r2']);
  });

  it('blanks, or typing then clearing within 300 ms, send nothing and leave search mode', async () => {
    list.setSearch('   ');
    expect(inSearchMode(list.state)).toBe(false);
    list.setSearch('abc');
    await vi.advanceTimersByTimeAsync(200);
    list.setSearch('');
    await vi.advanceTimersByTimeAsync(1000);
    expect(searches()).toEqual([]);
    expect(list.state.results).toBeNull();
  });

  it('shows the later of two searches whatever order they answer in, and drops an answer after clearing', async () => {
    list.setSearch('one');
    await vi.advanceTimersByTimeAsync(300);
    list.setSearch('two');
    await vi.advanceTimersByTimeAsync(300);
    const [one, two] = svc.sent.filter((r) => r.path.includes('search='));
    two.answer(200, { recordings: rows(1, 2) });
    await drain();
    one.answer(200, { recordings: rows(1, 1) });
    await drain();
    expect(list.state.results!.map((r) => r.id)).toEqual(['r2']);

    list.setSearch('three');
    await vi.advanceTimersByTimeAsync(300);
    list.setSearch('');
    svc.sent.at(-1)!.answer(200, { recordings: rows(5) });
    await drain();
    expect(list.state.results).toBeNull();
    expect(inSearchMode(list.state)).toBe(false);
  });

  it('a failed search gives no results; search results are not touched by the reload', async () => {
    list.setSearch('x');
    await vi.advanceTimersByTimeAsync(300);
    svc.sent.at(-1)!.fail();
    await drain();
    expect(list.state.results).toEqual([]);
    await vi.advanceTimersByTimeAsync(15_000);
    await drain();
    expect(searches()).toHaveLength(1);
    expect(list.state.results).toEqual([]);
  });

  it('"Load more" does nothing in search mode', async () => {
    svc.route = () => [200, { recordings: rows(11) }];
    void list.reload();
    await drain();
    list.setSearch('q');
    const before = svc.sent.length;
    list.loadMore();
    expect(svc.sent.length).toBe(before);
  });
});
