// What the home list shows of a recording: filters and the paging they
// imply, status labels, icons, kind labels, durations and ages.
import type { Reading } from '../shell/TurningText';

export interface RecordingRow {
  id: string;
  title?: string | null;
  type?: string | null;
  mediaType?: string | null;
  status?: string | null;
  durationSeconds?: number | null;
  createdAt?: string | null;
  thumbnailUrl?: string | null;
  audioUrl?: string | null;
}

export type FilterKey = 'all' | 'recordings' | 'meetings' | 'docs' | 'videos' | 'screenshots';

export interface ListFilter {
  key: FilterKey;
  label: string;
  // Asked of the service as `type`.
  serverType?: string;
  // Applied to the service's answer in the page.
  pageFilter?: (r: RecordingRow) => boolean;
}

export const FILTERS: readonly ListFilter[] = [
  { key: 'all', label: 'All' },
  {
    key: 'recordings',
    label: 'Recordings',
    pageFilter: (r) => r.mediaType === 'audio' || (r.mediaType == null && r.type !== 'screenshot'),
  },
  { key: 'meetings', label: 'Meetings', serverType: 'meeting' },
  { key: 'docs', label: 'Docs', pageFilter: (r) => r.mediaType === 'document' },
  { key: 'videos', label: 'Videos', pageFilter: (r) => r.mediaType === 'video' },
  { key: 'screenshots', label: 'Screenshots', serverType: 'screenshot' },
];

export function filterOf(key: FilterKey): ListFilter {
  return FILTERS.find((f) => f.key === key) ?? FILTERS[0];
}

// The rows a page shows; a filtered page asks for more so that it can fill.
export const PAGE_ROWS = 10;
export const FILTERED_PAGE_ASK = 30;

export function pageAsk(f: ListFilter): number {
  return f.pageFilter ? FILTERED_PAGE_ASK : PAGE_ROWS;
}

// The service path of one page: `limit` = n + 1 so that one more row tells
// whether there is more.
export function listPath(f: ListFilter, offset: number): string {
  let path = `recordings?limit=${pageAsk(f) + 1}&offset=${offset}`;
  if (f.serverType) path += `&type=${encodeURIComponent(f.serverType)}`;
  return path;
}

export const SEARCH_LIMIT = 10;

export function searchPath(text: string): string {
  return `recordings?search=${encodeURIComponent(text.trim())}&limit=${SEARCH_LIMIT}`;
}

export interface Page {
  rows: RecordingRow[];
  // The server position just after the last row shown.
  nextOffset: number;
  hasMore: boolean;
}

// Cuts a page out of the service's answer to a request at `offset`.
export function takePage(f: ListFilter, offset: number, answer: RecordingRow[]): Page {
  const n = pageAsk(f);
  if (!f.pageFilter) {
    return { rows: answer.slice(0, n), nextOffset: offset + n, hasMore: answer.length > n };
  }
  const rows: RecordingRow[] = [];
  let passed = 0;
  let consumed = 0;
  answer.forEach((r, i) => {
    if (!f.pageFilter!(r)) return;
    passed++;
    if (rows.length < PAGE_ROWS) {
      rows.push(r);
      consumed = i + 1;
    }
  });
  return { rows, nextOffset: offset + consumed, hasMore: passed > PAGE_ROWS };
}

// The `recordings` of an answer, keeping only objects with an id.
export function rowsOf(answer: unknown): RecordingRow[] {
  const list = (answer as { recordings?: unknown } | null)?.recordings;
  if (!Array.isArray(list)) return [];
  return list
    .filter((r): r is Record<string, unknown> => r !== null && typeof r === 'object')
    .filter((r) => typeof r.id === 'string' || typeof r.id === 'number')
    .map((r) => ({ ...r, id: String(r.id) }) as RecordingRow);
}

export interface StatusLabel {
  text: string;
  color: string;
}

// The label of a row that is not ready; none for a ready row.
export function statusLabel(status: string | null | undefined): StatusLabel | null {
  switch (status) {
    case 'ready':
      return null;
    case 'transcribing':
      return { text: 'Transcribing', color: '#3b82f6' };
    case 'summarizing':
      return { text: 'Summarizing', color: '#8b5cf6' };
    case 'uploading':
      return { text: 'Uploading', color: '#f59e0b' };
    case 'failed':
      return { text: 'Failed', color: '#ef4444' };
    default:
      return { text: 'Processing', color: '#3b82f6' };
  }
}

export function rowIcon(r: RecordingRow): string {
  if (r.mediaType === 'image') return 'image';
  if (r.mediaType === 'video') return 'videocam';
  if (r.type === 'memo') return 'mic';
  if (r.type === 'meeting') return 'groups';
  return 'audio_file';
}

export function kindLabel(r: RecordingRow): string {
  if (r.mediaType === 'image') return 'Screenshot';
  if (r.type === 'meeting') return 'Meeting';
  if (r.type === 'memo') return 'Memo';
  return 'Recording';
}

// The tile's picture: the thumbnail, or for an image the image itself.
export function thumbnailOf(r: RecordingRow): string | null {
  if (r.thumbnailUrl) return r.thumbnailUrl;
  if (r.mediaType === 'image' && r.audioUrl) return r.audioUrl;
  return null;
}

export function isReady(r: RecordingRow): boolean {
  return r.status === 'ready';
}

// Whole minutes, ":", two-digit seconds; empty for nothing or zero.
export function formatDuration(seconds: number | null | undefined): string {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds <= 0) return '';
  const s = Math.floor(seconds);
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

// "Just now", "12m ago", "3h ago", "Yesterday", "4d ago", then "Mar 5".
export function timeAgo(createdAt: string | null | undefined, now: number = Date.now()): string {
  if (!createdAt) return '';
  const then = new Date(createdAt);
  if (Number.isNaN(then.getTime())) return '';
  const minutes = Math.floor((now - then.getTime()) / 60_000);
  if (minutes < 1) return 'Just now';
  if (minutes < 60) return `${minutes}m ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}h ago`;
  const days = Math.floor(hours / 24);
  if (days === 1) return 'Yesterday';
  if (days < 7) return `${days}d ago`;
  return then.toLocaleDateString('en-US', { month: 'short', day: 'numeric' });
}

const MINUTE = 60_000;
const HOUR = 3_600_000;
const DAY = 86_400_000;

// The first instant after `now` at which `timeAgo` reads otherwise: the next
// whole minute, hour or day of the age, until the date itself is shown.
export function timeAgoTurnsAt(createdAt: string | null | undefined, now: number): number {
  const then = createdAt ? new Date(createdAt).getTime() : NaN;
  if (Number.isNaN(then)) return Infinity;
  const age = now - then;
  if (age < HOUR) return then + (Math.max(0, Math.floor(age / MINUTE)) + 1) * MINUTE;
  if (age < DAY) return then + (Math.floor(age / HOUR) + 1) * HOUR;
  if (age < 7 * DAY) return then + (Math.floor(age / DAY) + 1) * DAY;
  return Infinity;
}

export function ageReading(createdAt: string | null | undefined, now: number): Reading {
  return { text: timeAgo(createdAt, now), turnsAt: timeAgoTurnsAt(createdAt, now) };
}
