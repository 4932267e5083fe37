// Object storage: pre-signed PUTs under /storage/. The tests set a status to
// answer with (config.storageStatus, config.storageBody), an answer delay
// (config.storageDelayMs; with config.storageDelayPrefix, only for the PUTs
// whose path starts with it, the others answer at once), and read the bytes
// from /__fake/received.
export function register(app) {
  app.http('PUT', /^\/storage\//, ({ reply, state, url }) => {
    const status = state.config.storageStatus ?? 200;
    const answer = () => reply(status, state.config.storageBody ?? (status < 300 ? '' : 'denied'), { etag: '"fake"' });
    const prefix = state.config.storageDelayPrefix;
    const delay = prefix && !url.pathname.startsWith(prefix) ? 0 : (state.config.storageDelayMs ?? 0);
    if (delay > 0) setTimeout(answer, delay);
    else answer();
  });
}
