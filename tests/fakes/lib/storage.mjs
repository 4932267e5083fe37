// Object storage: pre-signed PUTs under /storage/. The tests set a status to
// answer with (config.storageStatus, config.storageBody), an answer delay
// (config.storageDelayMs; with config.storageDelayPrefix, only for the PUTs
// whose path starts with it, the others answer at once), and read the bytes
// from /__fake/received.
// With config.storageHold the PUTs wait unanswered until
// POST /__fake/storage-release {"prefix": "/storage/x", "status": 403}
// answers those whose path starts with the prefix (answers {"released": n}).
export function register(app) {
  const held = []; // { path, answer(status) }
  app.http('PUT', /^\/storage\//, ({ reply, state, url }) => {
    const respond = (status) => reply(status, state.config.storageBody ?? (status < 300 ? '' : 'denied'), { etag: '"fake"' });
    if (state.config.storageHold) {
      held.push({ path: url.pathname, answer: respond });
      return;
    }
    const status = state.config.storageStatus ?? 200;
    const answer = () => respond(status);
    const prefix = state.config.storageDelayPrefix;
    const delay = prefix && !url.pathname.startsWith(prefix) ? 0 : (state.config.storageDelayMs ?? 0);
    if (delay > 0) setTimeout(answer, delay);
    else answer();
  });
  app.http('POST', /^\/__fake\/storage-release$/, ({ reply, body }) => {
    const { prefix = '/storage/', status = 200 } = JSON.parse(body.toString() || '{}');
    const released = held.filter((h) => h.path.startsWith(prefix));
    for (const h of released) {
      held.splice(held.indexOf(h), 1);
      h.answer(status);
    }
    reply(200, { released: released.length });
  });
}
