// The update feed and its downloads on the public-files origin. Configuration
// keys:
//   updateFeed:     the JSON answered at GET /downloads/desktop/latest.json
//                   (absent: 204, "no update")
//   updateFeedStatus: answer the feed with this status instead
//   updateFiles:    { "<path>": "<file on disk>" } served at GET <path>
//   updateChunked:  true: downloads go without a content length
//   updateGzip:     true: the feed and downloads go gzip-coded to a client
//                   that accepts it, with the coded length as Content-Length,
//                   as content delivery networks send them
//   updateBytesPerSecond: pace downloads to about this rate
// The request headers (the app's user agent names its version) are in
// /__fake/received.
import { open, readFile, stat } from 'node:fs/promises';
import { setTimeout as sleep } from 'node:timers/promises';
import { promisify } from 'node:util';
import { gzip as gzipCallback, gzipSync } from 'node:zlib';

const CHUNK = 1 << 20;
const gzip = promisify(gzipCallback);

const acceptsGzip = (req) => /\bgzip\b/.test(req.headers['accept-encoding'] ?? '');

// Coded copies of the files served, made once per file version.
const coded = new Map();
async function gzipOf(file) {
  const { size, mtimeMs } = await stat(file);
  const key = `${file}:${size}:${mtimeMs}`;
  if (!coded.has(key)) coded.set(key, readFile(file).then((bytes) => gzip(bytes, { level: 1 })));
  return coded.get(key);
}

// Sends `size` bytes that `read(offset, buffer)` fills, paced to about
// `bytesPerSecond`.
async function sendPaced(res, size, read, bytesPerSecond) {
  const buffer = Buffer.alloc(CHUNK);
  const started = Date.now();
  let sent = 0;
  while (sent < size) {
    const bytesRead = await read(sent, buffer);
    if (bytesRead === 0) break;
    sent += bytesRead;
    if (!res.write(Buffer.from(buffer.subarray(0, bytesRead)))) await new Promise((r) => res.once('drain', r));
    if (res.destroyed) return;
    if (bytesPerSecond > 0) {
      const due = started + (sent / bytesPerSecond) * 1000;
      if (due > Date.now()) await sleep(due - Date.now());
    }
  }
  res.end();
}

async function serveFile(res, file, { chunked, gzipped, bytesPerSecond }) {
  const headers = { 'content-type': 'application/octet-stream' };
  if (gzipped) {
    const bytes = await gzipOf(file);
    headers['content-encoding'] = 'gzip';
    if (!chunked) headers['content-length'] = String(bytes.length);
    res.writeHead(200, headers);
    return sendPaced(res, bytes.length, async (at, buffer) => bytes.copy(buffer, 0, at, at + buffer.length), bytesPerSecond);
  }
  const handle = await open(file, 'r');
  try {
    const { size } = await handle.stat();
    if (!chunked) headers['content-length'] = String(size);
    res.writeHead(200, headers);
    await sendPaced(res, size, async (at, buffer) => (await handle.read(buffer, 0, buffer.length, at)).bytesRead, bytesPerSecond);
  } finally {
    await handle.close();
  }
}

export function register(app) {
  app.http('GET', /^\/downloads\/desktop\/latest\.json$/, ({ req, reply, state }) => {
    const { updateFeed, updateFeedStatus, updateGzip } = state.config;
    if (updateFeedStatus) return reply(updateFeedStatus, { error: 'feed unavailable' });
    if (updateFeed === undefined) return reply(204, '');
    if (updateGzip === true && acceptsGzip(req)) {
      const body = gzipSync(JSON.stringify(updateFeed));
      return reply(200, body, { 'content-encoding': 'gzip', 'content-length': String(body.length) });
    }
    reply(200, updateFeed);
  });

  app.http('GET', /^\/downloads\//, async ({ req, url, res, state }) => {
    const file = state.config.updateFiles?.[url.pathname];
    if (!file) return false;
    await serveFile(res, file, {
      chunked: state.config.updateChunked === true,
      gzipped: state.config.updateGzip === true && acceptsGzip(req),
      bytesPerSecond: Number(state.config.updateBytesPerSecond ?? 0),
    });
  });
}
