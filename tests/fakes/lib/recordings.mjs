// Recordings and their uploads: create, pre-sign, start processing; the list
// with paging, type filter and search; a recording's detail, renaming,
// action items, comments with mentions, the mention audience and shares.
// Each new recording is kept in `state.recordings` (id -> record), and
// pre-signed URLs point at the object-storage origin (storage.mjs takes the
// PUTs).
// Configuration keys:
//   storageBase: origin of pre-signed URLs (default: the request's own host
//                with the test build's storage port, 47802)
//   recordings:  [recording, ...] the account's recordings besides the ones
//                created here (which come first, newest first)
//   details:     { "<id>": { summary, transcript, actionItems } } the rest
//                of a recording's detail answer
//   comments:    { "<id>": [comment, ...] } a recording's thread
//   audience:    [{ userId, name, email }, ...] who can be mentioned
//   shares:      { "<id>": { slug, shareUrl } } the answer of share/create
//                (default: slug "share-<id>", no shareUrl)
//   existingShares: { "<id>": [slug, ...] } what share/recording/{id} lists
// A failing or slow route is set with api.mjs's apiOverrides.
import { requireUser } from './api.mjs';

function json(body) {
  try {
    return JSON.parse(body.toString() || '{}');
  } catch {
    return null;
  }
}

// Every recording of the account, created ones first.
function allRecordings(state) {
  return [...[...state.recordings.values()].reverse(), ...(state.config.recordings ?? [])];
}

function findRecording(state, id) {
  return allRecordings(state).find((r) => r.id === id) ?? null;
}

export function register(app) {
  const { state } = app;
  state.recordings ??= new Map();
  const reset = state.reset;
  state.reset = () => {
    reset();
    state.recordings.clear();
  };
  let next = 1;
  let nextComment = 1;

  app.http('POST', /^\/recordings$/, (ctx) => {
    if (!requireUser(ctx)) return;
    const b = json(ctx.body);
    if (!b || typeof b.title !== 'string' || typeof b.type !== 'string' || !Number.isInteger(b.durationSeconds)) {
      return ctx.reply(400, { error: 'title, type and a whole durationSeconds are required' });
    }
    const id = `rec-${next++}`;
    const recording = {
      id,
      title: b.title,
      type: b.type,
      mediaType: b.mediaType ?? null,
      status: 'uploading',
      durationSeconds: b.durationSeconds,
      createdAt: new Date().toISOString(),
      thumbnailUrl: null,
      audioUrl: null,
    };
    state.recordings.set(id, recording);
    ctx.reply(200, { recording });
  });

  app.http('POST', /^\/recordings\/presign$/, (ctx) => {
    if (!requireUser(ctx)) return;
    const b = json(ctx.body);
    if (!b || !state.recordings.has(String(b.recordingId)) || typeof b.contentType !== 'string') {
      return ctx.reply(400, { error: 'unknown recording or no content type' });
    }
    const base = state.config.storageBase ?? 'http://127.0.0.1:47802';
    ctx.reply(200, { uploadUrl: `${base}/storage/${encodeURIComponent(b.recordingId)}?X-Signature=fake-signature` });
  });

  app.http('POST', /^\/processing\/start$/, (ctx) => {
    if (!requireUser(ctx)) return;
    const b = json(ctx.body);
    const recording = b && state.recordings.get(String(b.recordingId));
    if (!recording) return ctx.reply(404, { error: 'Recording not found' });
    recording.status = 'transcribing';
    ctx.reply(200, { ok: true });
  });

  // GET recordings?limit&offset[&type] or ?search&limit
  app.http('GET', /^\/recordings$/, (ctx) => {
    if (!requireUser(ctx)) return;
    const q = ctx.url.searchParams;
    let rows = allRecordings(state);
    if (q.has('type')) rows = rows.filter((r) => r.type === q.get('type'));
    if (q.has('search')) {
      const s = q.get('search').toLowerCase();
      rows = rows.filter((r) => String(r.title ?? '').toLowerCase().includes(s));
    }
    const offset = Number(q.get('offset') ?? 0);
    const limit = Number(q.get('limit') ?? 20);
    ctx.reply(200, { recordings: rows.slice(offset, offset + limit) });
  });

  const one = /^\/recordings\/([^/]+)$/;
  app.http('GET', one, (ctx) => {
    if (!requireUser(ctx)) return;
    const id = decodeURIComponent(ctx.match[1]);
    const recording = findRecording(state, id);
    if (!recording) return ctx.reply(404, { error: 'Recording not found' });
    const extra = state.config.details?.[id] ?? {};
    ctx.reply(200, { recording, transcript: null, summary: null, actionItems: [], ...extra });
  });

  app.http('PATCH', one, (ctx) => {
    if (!requireUser(ctx)) return;
    const recording = findRecording(state, decodeURIComponent(ctx.match[1]));
    const b = json(ctx.body);
    if (!recording) return ctx.reply(404, { error: 'Recording not found' });
    if (!b || typeof b.title !== 'string') return ctx.reply(400, { error: 'title is required' });
    recording.title = b.title;
    ctx.reply(200, { recording });
  });

  app.http('PATCH', /^\/recordings\/([^/]+)\/action-items\/([^/]+)$/, (ctx) => {
    if (!requireUser(ctx)) return;
    const [id, itemId] = [ctx.match[1], ctx.match[2]].map(decodeURIComponent);
    const item = state.config.details?.[id]?.actionItems?.find((i) => String(i.id) === itemId);
    const b = json(ctx.body);
    if (!item) return ctx.reply(404, { error: 'Action item not found' });
    if (!b || typeof b.isCompleted !== 'boolean') return ctx.reply(400, { error: 'isCompleted is required' });
    item.isCompleted = b.isCompleted;
    ctx.reply(200, { actionItem: item });
  });

  const thread = (id) => {
    state.config.comments ??= {};
    return (state.config.comments[id] ??= []);
  };

  app.http('GET', /^\/recordings\/([^/]+)\/comments\/audience$/, (ctx) => {
    if (!requireUser(ctx)) return;
    ctx.reply(200, { audience: state.config.audience ?? [] });
  });

  app.http('GET', /^\/recordings\/([^/]+)\/comments$/, (ctx) => {
    if (!requireUser(ctx)) return;
    ctx.reply(200, { comments: thread(decodeURIComponent(ctx.match[1])) });
  });

  app.http('POST', /^\/recordings\/([^/]+)\/comments$/, (ctx) => {
    const user = requireUser(ctx);
    if (!user) return;
    const b = json(ctx.body);
    if (!b || typeof b.body !== 'string' || b.body.trim() === '' || !Array.isArray(b.mentions)) {
      return ctx.reply(400, { error: 'body and mentions are required' });
    }
    const comment = {
      id: `com-${nextComment++}`,
      body: b.body,
      bodyMentions: b.mentions.map((m) => ({ offset: m.offset, length: m.length })),
      author: { id: user.id, name: user.name ?? null, email: user.email ?? null },
      createdAt: new Date().toISOString(),
      deletedAt: null,
      parentCommentId: null,
    };
    thread(decodeURIComponent(ctx.match[1])).push(comment);
    ctx.reply(200, { comment });
  });

  app.http('DELETE', /^\/recordings\/([^/]+)\/comments\/([^/]+)$/, (ctx) => {
    const user = requireUser(ctx);
    if (!user) return;
    const [id, commentId] = [ctx.match[1], ctx.match[2]].map(decodeURIComponent);
    const comment = thread(id).find((c) => c.id === commentId);
    if (!comment) return ctx.reply(404, { error: 'Comment not found' });
    if (comment.author?.id !== user.id) return ctx.reply(403, { error: 'Not your comment' });
    comment.deletedAt = new Date().toISOString();
    ctx.reply(200, { ok: true });
  });

  app.http('POST', /^\/share\/create$/, (ctx) => {
    if (!requireUser(ctx)) return;
    const b = json(ctx.body);
    const id = b && String(b.recordingId);
    if (!id || !findRecording(state, id)) return ctx.reply(404, { error: 'Recording not found' });
    ctx.reply(200, state.config.shares?.[id] ?? { slug: `share-${id}` });
  });

  app.http('GET', /^\/share\/recording\/([^/]+)$/, (ctx) => {
    if (!requireUser(ctx)) return;
    const slugs = state.config.existingShares?.[decodeURIComponent(ctx.match[1])] ?? [];
    ctx.reply(200, { links: slugs.map((slug) => ({ slug })) });
  });
}
