import { describe, expect, it } from 'vitest';
import { walkTurns } from '../testing/turns';
import {
  FILTERS,
  RecordingRow,
  filterOf,
  formatDuration,
  kindLabel,
  listPath,
  rowIcon,
  rowsOf,
  searchPath,
  statusLabel,
  takePage,
  thumbnailOf,
  timeAgo,
  timeAgoTurnsAt,
} from './recordingRows';

const rows = (n: number, make: (i: number) => Partial<RecordingRow> = () => ({})): RecordingRow[] =>
  Array.from({ length: n }, (_, i) => ({ id: `r${i}`, ...make(i) }));

describe('filters', () => {
  it('come in order with their labels', () => {
    expect(FILTERS.map((f) => [f.key, f.label])).toEqual([
      ['all', 'All'],
      ['recordings', 'Recordings'],
      ['meetings', 'Meetings'],
      ['docs', 'Docs'],
      ['videos', 'Videos'],
      ['screenshots', 'Screenshots'],
    ]);
  });

  it.each([
    ['all', 0, 'recordings?limit=11&offset=0'],
    ['all', 20, 'recordings?limit=11&offset=20'],
    ['meetings', 0, 'recordings?limit=11&offset=0&type=meeting'],
    ['screenshots', 10, 'recordings?limit=11&offset=10&type=screenshot'],
    ['docs', 0, 'recordings?limit=31&offset=0'],
    ['videos', 14, 'recordings?limit=31&offset=14'],
    ['recordings', 0, 'recordings?limit=31&offset=0'],
  ] as const)('%s from %i asks %s', (key, offset, path) => {
    expect(listPath(filterOf(key), offset)).toBe(path);
  });

  it.each([
    [{ mediaType: 'audio', type: 'upload' }, true],
    [{ mediaType: null, type: 'memo' }, true],
    [{ mediaType: undefined, type: 'meeting' }, true],
    [{ mediaType: null, type: 'screenshot' }, false],
    [{ mediaType: 'video', type: 'meeting' }, false],
    [{ mediaType: 'document', type: 'upload' }, false],
  ])('"Recordings" takes %o: %s', (row, taken) => {
    expect(filterOf('recordings').pageFilter!({ id: 'x', ...row })).toBe(taken);
  });

  it('search asks for the trimmed, encoded text and 10 rows', () => {
    expect(searchPath('  Q3 plan & budget ')).toBe('recordings?search=Q3%20plan%20%26%20budget&limit=10');
  });
});

describe('paging', () => {
  it.each([
    // answer rows, page rows, more, next position (from 0)
    [11, 10, true, 10],
    [10, 10, false, 10],
    [3, 3, false, 10],
    [0, 0, false, 10],
  ])('without a page filter, %i answer rows give %i rows, more %s, next %i', (n, shown, more, next) => {
    const p = takePage(filterOf('all'), 0, rows(n));
    expect(p.rows).toHaveLength(shown);
    expect(p.hasMore).toBe(more);
    expect(p.nextOffset).toBe(next);
  });

  it('without a page filter, "Load more" moves on by 10 whatever came', () => {
    expect(takePage(filterOf('meetings'), 20, rows(4)).nextOffset).toBe(30);
  });

  it('12 documents among 31 rows: 10 shown, more, and the next page starts after the tenth document', () => {
    // Documents at every odd position up to 23: the tenth is at 19.
    const answer = rows(31, (i) => ({ mediaType: i % 2 === 1 && i < 24 ? 'document' : 'audio' }));
    const p = takePage(filterOf('docs'), 40, answer);
    expect(p.rows.map((r) => r.id)).toEqual(['r1', 'r3', 'r5', 'r7', 'r9', 'r11', 'r13', 'r15', 'r17', 'r19']);
    expect(p.hasMore).toBe(true);
    expect(p.nextOffset).toBe(40 + 20);
    // The next request sees row 20 first: documents 21 and 23 are neither lost nor repeated.
  });

  it.each([
    [10, false],
    [11, true],
    [5, false],
  ])('%i documents among 31 rows: more %s', (docs, more) => {
    const answer = rows(31, (i) => ({ mediaType: i < docs ? 'document' : 'video' }));
    const p = takePage(filterOf('docs'), 0, answer);
    expect(p.rows).toHaveLength(Math.min(docs, 10));
    expect(p.hasMore).toBe(more);
  });

  it('a filtered page without a match stays where it was', () => {
    expect(takePage(filterOf('videos'), 7, rows(4, () => ({ mediaType: 'image' })))).toEqual({
      rows: [],
      nextOffset: 7,
      hasMore: false,
    });
  });

  it('reads only objects with an id from an answer', () => {
    expect(rowsOf({ recordings: [{ id: 'a' }, null, 'x', { title: 'no id' }, { id: 7 }] }).map((r) => r.id)).toEqual(['a', '7']);
    expect(rowsOf({})).toEqual([]);
    expect(rowsOf(null)).toEqual([]);
  });
});

describe('a row', () => {
  it.each([
    ['ready', null],
    ['transcribing', { text: 'Transcribing', color: '#3b82f6' }],
    ['summarizing', { text: 'Summarizing', color: '#8b5cf6' }],
    ['uploading', { text: 'Uploading', color: '#f59e0b' }],
    ['failed', { text: 'Failed', color: '#ef4444' }],
    ['queued', { text: 'Processing', color: '#3b82f6' }],
    [undefined, { text: 'Processing', color: '#3b82f6' }],
  ])('status %s is labelled %o', (status, label) => {
    expect(statusLabel(status)).toEqual(label);
  });

  it.each([
    [{ mediaType: 'image', type: 'meeting' }, 'image', 'Screenshot'],
    [{ mediaType: 'video', type: 'meeting' }, 'videocam', 'Meeting'],
    [{ mediaType: null, type: 'memo' }, 'mic', 'Memo'],
    [{ mediaType: 'audio', type: 'meeting' }, 'groups', 'Meeting'],
    [{ mediaType: 'document', type: 'upload' }, 'audio_file', 'Recording'],
    [{ mediaType: 'video', type: 'screen_recording' }, 'videocam', 'Recording'],
    [{}, 'audio_file', 'Recording'],
  ])('%o has icon %s and kind %s', (row, icon, kind) => {
    expect(rowIcon({ id: 'x', ...row })).toBe(icon);
    expect(kindLabel({ id: 'x', ...row })).toBe(kind);
  });

  it('takes the thumbnail, or for an image the image itself', () => {
    expect(thumbnailOf({ id: 'a', thumbnailUrl: 'https://t/1', audioUrl: 'https://a/1', mediaType: 'image' })).toBe('https://t/1');
    expect(thumbnailOf({ id: 'a', audioUrl: 'https://a/1', mediaType: 'image' })).toBe('https://a/1');
    expect(thumbnailOf({ id: 'a', audioUrl: 'https://a/1', mediaType: null })).toBeNull();
  });

  it.each([
    [75, '1:15'],
    [5, '0:05'],
    [3600, '60:00'],
    [59.9, '0:59'],
    [0, ''],
    [null, ''],
    [undefined, ''],
  ])('a duration of %s reads "%s"', (s, text) => {
    expect(formatDuration(s)).toBe(text);
  });
});

describe('time ago', () => {
  const now = new Date('2025-03-20T12:00:00Z').getTime();
  const ago = (ms: number) => new Date(now - ms).toISOString();
  const MIN = 60_000;
  const HOUR = 60 * MIN;
  it.each([
    [0, 'Just now'],
    [59_999, 'Just now'],
    [-5 * MIN, 'Just now'],
    [MIN, '1m ago'],
    [59 * MIN + 59_000, '59m ago'],
    [HOUR, '1h ago'],
    [23 * HOUR + 59 * MIN, '23h ago'],
    [24 * HOUR, 'Yesterday'],
    [47 * HOUR, 'Yesterday'],
    [48 * HOUR, '2d ago'],
    [6 * 24 * HOUR + 23 * HOUR, '6d ago'],
    [8 * 24 * HOUR, 'Mar 12'],
  ])('%i ms ago reads "%s"', (ms, label) => {
    expect(timeAgo(ago(ms), now)).toBe(label);
  });

  it('says when it turns: never later and never sooner than its text changes, until the date shows', () => {
    const created = ago(0);
    const turns = walkTurns((t) => timeAgo(created, t), (t) => timeAgoTurnsAt(created, t), now - 5 * MIN, now + 9 * 24 * HOUR);
    expect(turns.every((x) => x.after !== x.before)).toBe(true);
    // Each minute for an hour, each hour for a day, each day for a week.
    expect(turns).toHaveLength(60 + 23 + 6);
    expect(turns.at(-1)).toMatchObject({ before: '6d ago', after: 'Mar 20' });
    expect(timeAgoTurnsAt(created, now + 8 * 24 * HOUR)).toBe(Infinity);
    expect(timeAgoTurnsAt('not a date', now)).toBe(Infinity);
  });

  it('is empty without a readable date', () => {
    expect(timeAgo(null, now)).toBe('');
    expect(timeAgo('not a date', now)).toBe('');
  });
});
