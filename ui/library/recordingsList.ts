// The home screen's list of recordings: the chosen filter, the pages loaded
// so far, "Load more", the search with its delay, and the reloads (every
// 15 s and whenever the recordings change). Plain state; the screen draws it.
import { ApiClient, api } from '../api/ApiClient';
import { Repeating, viewClock } from '../shell/viewClock';
import { RECORDINGS_CHANGED } from './upload';
import { FilterKey, RecordingRow, filterOf, listPath, rowsOf, searchPath, takePage } from './recordingRows';

export const RELOAD_MS = 15_000;
export const SEARCH_DELAY_MS = 300;

export interface ListState {
  filter: FilterKey;
  rows: RecordingRow[];
  hasMore: boolean;
  loading: boolean;
  loadingMore: boolean;
  searchText: string;
  // Absent outside search mode, and until the search's first answer.
  results: RecordingRow[] | null;
}

// The fresh rows, with each row that is the same as before (by id and every
// field) replaced by its old object, and the old list itself when nothing
// changed: whatever draws a row can tell an unchanged one by identity.
export function keepUnchanged(old: RecordingRow[], fresh: RecordingRow[]): RecordingRow[] {
  const before = new Map(old.map((r) => [r.id, r]));
  let same = old.length === fresh.length;
  const rows = fresh.map((r, i) => {
    const was = before.get(r.id);
    const kept = was !== undefined && sameRow(was, r) ? was : r;
    if (kept !== old[i]) same = false;
    return kept;
  });
  return same ? old : rows;
}

// Rows are the service's JSON, so their text compares them whole.
function sameRow(a: RecordingRow, b: RecordingRow): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

export function inSearchMode(s: ListState): boolean {
  return s.searchText.trim() !== '';
}

export interface RecordingsListOptions {
  client?: ApiClient;
  // Where "tallyfern-recordings-changed" is heard; the window by default.
  events?: EventTarget;
  // Times the reloads; the page's one clock by default.
  clock?: Repeating;
}

export class RecordingsList {
  private current: ListState;
  private readonly subscribers = new Set<(s: ListState) => void>();
  private readonly client: ApiClient;
  private readonly events: EventTarget;
  private readonly clock: Repeating;
  private position = 0;
  // Only the answer to the latest list request, and to the latest search,
  // may change what is shown.
  private listSeq = 0;
  private searchSeq = 0;
  private searchTimer: ReturnType<typeof setTimeout> | null = null;
  private stopReloads: (() => void) | null = null;
  private started = false;
  private disposed = false;
  private readonly onChanged = () => this.reload();

  constructor(options: RecordingsListOptions = {}) {
    this.client = options.client ?? api;
    this.events = options.events ?? window;
    this.clock = options.clock ?? viewClock;
    this.current = {
      filter: 'all',
      rows: [],
      hasMore: false,
      loading: true,
      loadingMore: false,
      searchText: '',
      results: null,
    };
  }

  get state(): ListState {
    return this.current;
  }

  subscribe(fn: (s: ListState) => void): () => void {
    this.subscribers.add(fn);
    return () => this.subscribers.delete(fn);
  }

  // Loads the first page and starts the reloads.
  start(): void {
    if (this.started || this.disposed) return;
    this.started = true;
    void this.load(0, 'first');
    this.stopReloads = this.clock.every(RELOAD_MS, () => void this.reload());
    this.events.addEventListener(RECORDINGS_CHANGED, this.onChanged);
  }

  dispose(): void {
    this.disposed = true;
    this.stopReloads?.();
    if (this.searchTimer !== null) clearTimeout(this.searchTimer);
    this.stopReloads = this.searchTimer = null;
    this.events.removeEventListener(RECORDINGS_CHANGED, this.onChanged);
    this.subscribers.clear();
  }

  setFilter(filter: FilterKey): void {
    if (this.disposed) return;
    this.update({ filter, loading: true });
    void this.load(0, 'first');
  }

  loadMore(): void {
    if (this.disposed || !this.current.hasMore || this.current.loadingMore || inSearchMode(this.current)) return;
    this.update({ loadingMore: true });
    void this.load(this.position, 'more');
  }

  // The first page of the current filter again, without the spinner; pages
  // added by "Load more" fall away.
  reload(): Promise<void> {
    if (this.disposed) return Promise.resolve();
    return this.load(0, 'reload');
  }

  setSearch(text: string): void {
    if (this.disposed) return;
    if (this.searchTimer !== null) clearTimeout(this.searchTimer);
    this.searchTimer = null;
    const seq = ++this.searchSeq;
    if (text.trim() === '') {
      this.update({ searchText: text, results: null });
      return;
    }
    this.update({ searchText: text });
    this.searchTimer = setTimeout(() => {
      this.searchTimer = null;
      void this.search(text, seq);
    }, SEARCH_DELAY_MS);
  }

  private async search(text: string, seq: number): Promise<void> {
    let results: RecordingRow[];
    try {
      results = rowsOf(await this.client.get(searchPath(text)));
    } catch {
      results = [];
    }
    if (this.disposed || seq !== this.searchSeq) return;
    this.update({ results });
  }

  private async load(offset: number, kind: 'first' | 'more' | 'reload'): Promise<void> {
    const seq = ++this.listSeq;
    const filter = filterOf(this.current.filter);
    let answer: RecordingRow[] | null = null;
    try {
      answer = rowsOf(await this.client.get(listPath(filter, offset)));
    } catch {
      answer = null;
    }
    // A later request (another tab, a reload, "Load more") owns the list now.
    if (this.disposed || seq !== this.listSeq) return;
    const done = { loading: false, loadingMore: false };
    if (answer === null) {
      if (offset === 0) {
        this.position = 0;
        this.update({ ...done, rows: [], hasMore: false });
      } else {
        this.update(done);
      }
      return;
    }
    const page = takePage(filter, offset, answer);
    this.position = page.nextOffset;
    const fresh = kind === 'more' ? [...this.current.rows, ...page.rows] : page.rows;
    const rows = keepUnchanged(this.current.rows, fresh);
    this.update({ ...done, rows, hasMore: page.hasMore });
  }

  // Tells the subscribers only of a real change: a reload that brings the
  // list as it was redraws nothing.
  private update(change: Partial<ListState>): void {
    const keys = Object.keys(change) as Array<keyof ListState>;
    if (keys.every((k) => Object.is(change[k], this.current[k]))) return;
    this.current = { ...this.current, ...change };
    for (const fn of [...this.subscribers]) {
      try {
        fn(this.current);
      } catch (e) {
        console.error('[RecordingsList] subscriber failed:', e);
      }
    }
  }
}
