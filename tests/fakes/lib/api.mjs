// The service's JSON API as the page uses it. Configuration keys:
//   users:        { "<token>": <user record> }  bearer tokens that are accepted
//   apiOverrides: { "<METHOD> <path>": { status, body, contentType, delayMs } }
//                 answers one route with `status` and `body` (JSON value, or a
//                 string sent as it is) after `delayMs`; with only `delayMs`
//                 the route answers as usual, late. Paths start with "/".
// Every success carries a JSON body. Pages of the web app (/web/...) answer a
// small HTML page, so a browser opened on them shows something.
import { setTimeout as sleep } from 'node:timers/promises';

// The user that the request's bearer token stands for, or null.
export function bearerUser({ req, state }) {
  const m = /^Bearer (.+)$/.exec(req.headers.authorization ?? '');
  if (!m) return null;
  return state.config.users?.[m[1]] ?? null;
}

// Answers 401 and returns null unless the request carries a known token.
export function requireUser(ctx) {
  const user = bearerUser(ctx);
  if (!user) ctx.reply(401, { error: 'Unauthorized' });
  return user;
}

export function register(app) {
  app.http('*', /^\/(?!__fake\/)/, async ({ req, url, reply, state }) => {
    const o = state.config.apiOverrides?.[`${req.method} ${url.pathname}`];
    if (!o) return false;
    if (o.delayMs) await sleep(o.delayMs);
    if (o.status === undefined) return false;
    const headers = o.contentType ? { 'content-type': o.contentType } : {};
    reply(o.status, o.body, headers);
  });

  app.http('GET', /^\/auth\/me$/, (ctx) => {
    const user = requireUser(ctx);
    if (user) ctx.reply(200, { user });
  });

  app.http('GET', /^\/web(\/.*)?$/, ({ url, reply }) => {
    const page = url.pathname.replace(/^\/web\/?/, '') || 'home';
    reply(200, `<!doctype html><title>Tally Fern web app</title><p>${page.replace(/[^\w/-]/g, '')}</p>`, {
      'content-type': 'text/html; charset=utf-8',
    });
  });
}
