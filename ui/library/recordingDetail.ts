// What the recording detail reads from the service's answers, and how it
// words dates, ages, authors and highlighted mentions.

export interface ActionItem {
  id: string;
  text: string;
  isCompleted: boolean;
}

export interface Detail {
  title: string;
  status: string;
  mediaType: string | null;
  durationSeconds: number | null;
  createdAt: string | null;
  audioUrl: string | null;
  tldr: string;
  keyTakeaways: string[];
  decisions: string[];
  actionItems: ActionItem[];
  transcript: string;
}

export interface CommentAuthor {
  id?: string | null;
  name?: string | null;
  email?: string | null;
}

export interface Comment {
  id: string;
  body: string;
  bodyMentions: Array<{ offset: number; length: number }>;
  author: CommentAuthor | null;
  createdAt: string | null;
  deletedAt: string | null;
  parentCommentId: string | null;
}

type Obj = Record<string, unknown>;

function obj(v: unknown): Obj | null {
  return v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as Obj) : null;
}
function str(v: unknown): string {
  return typeof v === 'string' ? v : '';
}
function strOrNull(v: unknown): string | null {
  return typeof v === 'string' && v !== '' ? v : null;
}
function idOf(v: unknown): string | null {
  return typeof v === 'string' || typeof v === 'number' ? String(v) : null;
}
function textList(v: unknown): string[] {
  return Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : [];
}

// The TL;DR: the summary's `tldr`, else its `summary`, else its `content`.
export function tldrOf(summary: unknown): string {
  const s = obj(summary);
  const sections = obj(s?.sections);
  return strOrNull(sections?.tldr) ?? strOrNull(sections?.summary) ?? strOrNull(s?.content) ?? '';
}

// The answer of GET recordings/{id}, or null when it holds no recording.
export function parseDetail(answer: unknown): Detail | null {
  const a = obj(answer);
  const r = obj(a?.recording);
  if (!r) return null;
  const sections = obj(obj(a?.summary)?.sections);
  const items = Array.isArray(a?.actionItems) ? a.actionItems : [];
  return {
    title: str(r.title),
    status: str(r.status),
    mediaType: strOrNull(r.mediaType),
    durationSeconds: typeof r.durationSeconds === 'number' ? r.durationSeconds : null,
    createdAt: strOrNull(r.createdAt),
    audioUrl: strOrNull(r.audioUrl),
    tldr: tldrOf(a?.summary),
    keyTakeaways: textList(sections?.keyTakeaways),
    decisions: textList(sections?.decisions),
    actionItems: items.flatMap((i) => {
      const item = obj(i);
      const id = idOf(item?.id);
      return item && id !== null ? [{ id, text: str(item.text), isCompleted: item.isCompleted === true }] : [];
    }),
    transcript: str(obj(a?.transcript)?.fullText),
  };
}

export function parseComments(answer: unknown): Comment[] {
  const list = obj(answer)?.comments;
  if (!Array.isArray(list)) return [];
  return list.flatMap((c) => {
    const o = obj(c);
    const id = idOf(o?.id);
    if (!o || id === null) return [];
    const mentions = Array.isArray(o.bodyMentions) ? o.bodyMentions : [];
    const author = obj(o.author);
    return [
      {
        id,
        body: str(o.body),
        bodyMentions: mentions.flatMap((m) => {
          const mo = obj(m);
          return mo && Number.isInteger(mo.offset) && Number.isInteger(mo.length)
            ? [{ offset: mo.offset as number, length: mo.length as number }]
            : [];
        }),
        author: author ? { id: idOf(author.id), name: strOrNull(author.name), email: strOrNull(author.email) } : null,
        createdAt: strOrNull(o.createdAt),
        deletedAt: o.deletedAt ? String(o.deletedAt) : null,
        parentCommentId: o.parentCommentId != null && o.parentCommentId !== '' ? String(o.parentCommentId) : null,
      },
    ];
  });
}

export function parseAudience(answer: unknown): Array<{ userId: string; name: string | null; email: string | null }> {
  const list = obj(answer)?.audience;
  if (!Array.isArray(list)) return [];
  return list.flatMap((c) => {
    const o = obj(c);
    const userId = idOf(o?.userId);
    return o && userId !== null ? [{ userId, name: strOrNull(o.name), email: strOrNull(o.email) }] : [];
  });
}

// The meta line's state of a recording that is not ready.
export function statusText(status: string): string {
  if (status === 'transcribing') return 'Transcribing...';
  if (status === 'summarizing') return 'Summarizing...';
  return status;
}

// "Mar 5, 2025, 3:07 PM"
export function detailDate(createdAt: string | null): string {
  if (!createdAt) return '';
  const d = new Date(createdAt);
  if (Number.isNaN(d.getTime())) return '';
  return d.toLocaleString('en-US', { month: 'short', day: 'numeric', year: 'numeric', hour: 'numeric', minute: '2-digit' });
}

// "45s", "12m", "3h", "2d", then the date.
export function commentAge(createdAt: string | null, now: number = Date.now()): string {
  if (!createdAt) return '';
  const t = new Date(createdAt).getTime();
  if (Number.isNaN(t)) return '';
  const seconds = Math.max(0, Math.floor((now - t) / 1000));
  if (seconds < 60) return `${seconds}s`;
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return `${minutes}m`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}h`;
  const days = Math.floor(hours / 24);
  if (days < 7) return `${days}d`;
  return new Date(t).toLocaleDateString();
}

// The first instant after `now` at which `commentAge` reads otherwise: the
// next whole second, minute, hour or day, until the date itself is shown.
export function commentAgeTurnsAt(createdAt: string | null, now: number): number {
  const t = createdAt ? new Date(createdAt).getTime() : NaN;
  if (Number.isNaN(t)) return Infinity;
  const age = Math.max(0, now - t);
  const steps: Array<[unit: number, below: number]> = [
    [1_000, 60_000],
    [60_000, 3_600_000],
    [3_600_000, 86_400_000],
    [86_400_000, 7 * 86_400_000],
  ];
  for (const [unit, below] of steps) if (age < below) return t + (Math.floor(age / unit) + 1) * unit;
  return Infinity;
}

export function authorName(a: CommentAuthor | null): string {
  return a?.name || a?.email || 'Someone';
}

export function initials(a: CommentAuthor | null): string {
  return authorName(a)
    .split(' ')
    .filter((w) => w !== '')
    .slice(0, 2)
    .map((w) => w[0].toUpperCase())
    .join('');
}

export function liveCount(comments: readonly Comment[]): number {
  return comments.filter((c) => !c.deletedAt).length;
}

export function topLevel(comments: readonly Comment[]): Comment[] {
  return comments.filter((c) => !c.parentCommentId);
}

// The body cut into plain and mentioned spans, the mentions in offset order.
// Mentions that overlap an earlier one or fall outside the body are skipped.
export function bodySegments(body: string, mentions: ReadonlyArray<{ offset: number; length: number }>) {
  const out: Array<{ text: string; mention: boolean }> = [];
  let at = 0;
  for (const m of [...mentions].sort((a, b) => a.offset - b.offset)) {
    if (m.offset < at || m.length <= 0 || m.offset >= body.length) continue;
    if (m.offset > at) out.push({ text: body.slice(at, m.offset), mention: false });
    const end = Math.min(body.length, m.offset + m.length);
    out.push({ text: body.slice(m.offset, end), mention: true });
    at = end;
  }
  if (at < body.length) out.push({ text: body.slice(at), mention: false });
  return out;
}
