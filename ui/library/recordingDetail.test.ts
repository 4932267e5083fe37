import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { walkTurns } from '../testing/turns';
import {
  authorName,
  bodySegments,
  commentAge,
  commentAgeTurnsAt,
  detailDate,
  initials,
  liveCount,
  parseComments,
  parseDetail,
  statusText,
  tldrOf,
  topLevel,
} from './recordingDetail';
import { COMMENTS_POLL_MS, RecordingDetailModel, SHARE_INDICATION_MS } from './recordingDetailModel';
import { TestService, drain, testService } from './testService';
import { webAppUrl } from '../api/config';

describe('reading the detail', () => {
  it.each([
    [{ sections: { tldr: 'A', summary: 'B' }, content: 'C' }, 'A'],
    [{ sections: { summary: 'B' }, content: 'C' }, 'B'],
    [{ sections: {}, content: 'C' }, 'C'],
    [{ sections: { tldr: '' }, content: 'C' }, 'C'],
    [{}, ''],
    [null, ''],
  ])('the TL;DR of %o is "%s"', (summary, text) => {
    expect(tldrOf(summary)).toBe(text);
  });

  it('takes lists only when they are lists, and action items with ids', () => {
    const d = parseDetail({
      recording: { title: 'Weekly', status: 'ready', mediaType: null, durationSeconds: 75, createdAt: '2025-03-01T10:00:00Z' },
      summary: { sections: { keyTakeaways: 'not a list', decisions: ['Ship it', 3, 'Hire'] } },
      actionItems: [{ id: 'a1', text: 'Write notes', isCompleted: false }, { text: 'no id' }, { id: 2, text: 'Done', isCompleted: true }],
      transcript: { fullText: 'Hello there' },
    })!;
    expect(d.keyTakeaways).toEqual([]);
    expect(d.decisions).toEqual(['Ship it', 'Hire']);
    expect(d.actionItems).toEqual([
      { id: 'a1', text: 'Write notes', isCompleted: false },
      { id: '2', text: 'Done', isCompleted: true },
    ]);
    expect(d.transcript).toBe('Hello there');
    expect(parseDetail({ summary: {} })).toBeNull();
  });

  it.each([
    ['transcribing', 'Transcribing...'],
    ['summarizing', 'Summarizing...'],
    ['failed', 'failed'],
  ])('status %s reads "%s"', (status, text) => {
    expect(statusText(status)).toBe(text);
  });

  it('dates read in US English with year and time', () => {
    expect(detailDate(new Date(2025, 2, 5, 15, 7).toISOString())).toBe('Mar 5, 2025, 3:07 PM');
    expect(detailDate(null)).toBe('');
  });
});

describe('comments', () => {
  const now = Date.parse('2025-03-20T12:00:00Z');
  it.each([
    [45_000, '45s'],
    [-3000, '0s'],
    [12 * 60_000, '12m'],
    [3 * 3600_000, '3h'],
    [2 * 86400_000, '2d'],
    [6 * 86400_000 + 23 * 3600_000, '6d'],
  ])('%i ms old reads "%s"', (ms, text) => {
    expect(commentAge(new Date(now - ms).toISOString(), now)).toBe(text);
  });

  it('says when its age turns: each second, minute, hour and day, then never', () => {
    const created = new Date(now).toISOString();
    const turns = walkTurns((t) => commentAge(created, t), (t) => commentAgeTurnsAt(created, t), now - 5_000, now + 8 * 86400_000);
    expect(turns.every((x) => x.after !== x.before)).toBe(true);
    expect(turns).toHaveLength(59 + 59 + 23 + 6 + 1);
    expect(commentAgeTurnsAt(created, now + 7 * 86400_000)).toBe(Infinity);
  });

  it('older than a week shows the date', () => {
    const when = new Date(now - 8 * 86400_000);
    expect(commentAge(when.toISOString(), now)).toBe(when.toLocaleDateString());
  });

  it.each([
    [{ name: 'jo anne smith', email: 'j@x' }, 'jo anne smith', 'JA'],
    [{ name: null, email: 'ann@corp.test' }, 'ann@corp.test', 'A'],
    [{ name: '  Max  ' }, '  Max  ', 'M'],
    [null, 'Someone', 'S'],
  ])('author %o is "%s" with initials %s', (author, name, letters) => {
    expect(authorName(author)).toBe(name);
    expect(initials(author)).toBe(letters);
  });

  it('counts live comments and shows only top-level ones', () => {
    const comments = parseComments({
      comments: [
        { id: 'c1', body: 'a', author: { id: 'u1' } },
        { id: 'c2', body: 'b', deletedAt: '2025-01-01' },
        { id: 'c3', body: 'reply', parentCommentId: 'c1' },
      ],
    });
    expect(liveCount(comments)).toBe(2);
    expect(topLevel(comments).map((c) => c.id)).toEqual(['c1', 'c2']);
  });

  it('cuts a body into plain text and mentions, in offset order, skipping ones that do not fit', () => {
    const body = 'Hi @Jo Smith and @Max';
    expect(
      bodySegments(body, [
        { offset: 17, length: 4 },
        { offset: 3, length: 9 },
        { offset: 5, length: 2 },
        { offset: 99, length: 2 },
      ]),
    ).toEqual([
      { text: 'Hi ', mention: false },
      { text: '@Jo Smith', mention: true },
      { text: ' and ', mention: false },
      { text: '@Max', mention: true },
    ]);
    expect(bodySegments('plain', [])).toEqual([{ text: 'plain', mention: false }]);
  });
});

describe('the detail model', () => {
  let svc: TestService;
  let model: RecordingDetailModel;
  let written: string[];
  const detailAnswer = {
    recording: { title: 'Weekly sync', status: 'ready', durationSeconds: 75, createdAt: '2025-03-01T10:00:00Z' },
    actionItems: [{ id: 'a1', text: 'Send notes', isCompleted: false }],
  };
  const comments = (n: number) => ({ comments: Array.from({ length: n }, (_, i) => ({ id: `c${i}`, body: `b${i}` })) });

  beforeEach(() => {
    vi.useFakeTimers();
    svc = testService();
    written = [];
    svc.route = (method, path) => {
      if (method === 'GET' && path === 'recordings/r%2F1') return [200, detailAnswer];
      if (path.endsWith('/comments')) return [200, comments(1)];
      if (path.endsWith('/audience')) return [200, { audience: [{ userId: 'u2', name: 'Jo Smith', email: 'jo@x' }] }];
      return [200, {}];
    };
    model = new RecordingDetailModel('r/1', {
      client: svc.client,
      currentUserId: async () => 'u1',
      writeClipboard: async (t) => void written.push(t),
    });
  });
  afterEach(() => {
    model.dispose();
    vi.useRealTimers();
  });

  it('loads the detail, the comments with their audience and the user, then polls the comments every 15 s', async () => {
    await model.open();
    await drain();
    expect(model.state).toMatchObject({ loading: false, userId: 'u1' });
    expect(model.state.detail!.title).toBe('Weekly sync');
    expect(model.state.comments).toHaveLength(1);
    expect(model.state.audience).toEqual([{ userId: 'u2', name: 'Jo Smith', email: 'jo@x' }]);
    const commentLoads = () => svc.paths().filter((p) => p.endsWith('/comments')).length;
    expect(commentLoads()).toBe(1);
    await vi.advanceTimersByTimeAsync(COMMENTS_POLL_MS);
    expect(commentLoads()).toBe(2);
    expect(svc.paths().filter((p) => p === 'GET recordings/r%2F1')).toHaveLength(1);
    model.dispose();
    await vi.advanceTimersByTimeAsync(COMMENTS_POLL_MS * 3);
    expect(commentLoads()).toBe(2);
  });

  it('keeps both lists when either request fails', async () => {
    await model.open();
    await drain();
    svc.route = (_m, path) => (path.endsWith('/audience') ? [500, {}] : [200, comments(5)]);
    await model.loadComments();
    expect(model.state.comments).toHaveLength(1);
  });

  it('a failed load leaves no detail', async () => {
    svc.route = () => [404, { error: 'Not found' }];
    await model.open();
    expect(model.state).toMatchObject({ loading: false, detail: null });
  });

  it.each([
    ['  New name  ', ['PATCH recordings/r%2F1'], 'New name'],
    ['   ', [], 'Weekly sync'],
    ['Weekly sync ', [], 'Weekly sync'],
  ])('renaming to %j sends %o and shows "%s"', async (edited, sent, shown) => {
    await model.open();
    await drain();
    svc.sent.length = 0;
    await model.rename(edited);
    expect(svc.paths()).toEqual(sent);
    if (sent.length) expect(svc.sent[0].body).toEqual({ title: 'New name' });
    expect(model.state.detail!.title).toBe(shown);
  });

  it('a failed rename keeps the title', async () => {
    await model.open();
    svc.route = () => [500, { error: 'no' }];
    expect(await model.rename('Other')).toBe(false);
    expect(model.state.detail!.title).toBe('Weekly sync');
  });

  it('ticks an action item off only when the service took it', async () => {
    await model.open();
    const item = model.state.detail!.actionItems[0];
    svc.route = () => [500, {}];
    await model.toggleItem(item);
    expect(model.state.detail!.actionItems[0].isCompleted).toBe(false);
    svc.route = () => [200, {}];
    await model.toggleItem(item);
    expect(svc.sent.at(-1)).toMatchObject({ method: 'PATCH', path: 'recordings/r%2F1/action-items/a1', body: { isCompleted: true } });
    expect(model.state.detail!.actionItems[0].isCompleted).toBe(true);
  });

  it('the share link is built from the slug; "copied" shows only once it is written, for 2 s', async () => {
    svc.route = (_m, path) => (path === 'share/create' ? [200, { shareUrl: 'https://elsewhere/x', slug: 'abc' }] : [200, {}]);
    await model.share();
    expect(written).toEqual([webAppUrl('s/abc')]);
    expect(model.state.share).toBe('copied');
    await vi.advanceTimersByTimeAsync(SHARE_INDICATION_MS);
    expect(model.state.share).toBeNull();
  });

  it('falls back to the first existing share, and says so when nothing could be written', async () => {
    svc.route = (_m, path) =>
      path === 'share/create' ? [500, { error: 'x' }] : [200, { links: [{ slug: 'old' }, { slug: 'older' }] }];
    await model.share();
    expect(svc.paths()).toEqual(['POST share/create', 'GET share/recording/r%2F1']);
    expect(written).toEqual([webAppUrl('s/old')]);
    expect(model.state.share).toBe('copied');

    svc.route = (_m, path) => (path === 'share/create' ? [200, { slug: 'new' }] : [200, { links: [] }]);
    model = new RecordingDetailModel('r/1', { client: svc.client, writeClipboard: async () => Promise.reject('clipboard gone') });
    await model.share();
    expect(model.state.share).toBe('failed');
  });

  it('posts the body with its mentions, clears on success, reloads the comments; a failure keeps the text', async () => {
    await model.open();
    await drain();
    svc.sent.length = 0;
    const mention = { offset: 3, length: 9, userId: 'u2', name: 'Jo Smith' };
    expect(await model.post('Hi @Jo Smith', [mention])).toBe(true);
    await drain();
    expect(svc.sent[0]).toMatchObject({ method: 'POST', path: 'recordings/r%2F1/comments' });
    expect(JSON.stringify(svc.sent[0].body)).toBe(
      '{"body":"Hi @Jo Smith","mentions":[{"offset":3,"length":9,"userId":"u2","name":"Jo Smith"}]}',
    );
    expect(svc.paths()).toContain('GET recordings/r%2F1/comments');
    svc.route = () => [500, {}];
    expect(await model.post('again', [])).toBe(false);
    expect(model.state.posting).toBe(false);
  });

  it('deletes a comment and loads the comments again', async () => {
    await model.open();
    await drain();
    svc.sent.length = 0;
    await model.deleteComment('c0');
    expect(svc.paths()).toEqual(['DELETE recordings/r%2F1/comments/c0', 'GET recordings/r%2F1/comments', 'GET recordings/r%2F1/comments/audience']);
  });
});
