// Test helpers of the meeting code: a fetch stand-in that records bodies and
// answers by "METHOD path", and a notifier that records what it posts.
import { vi } from 'vitest';

type FakeTimerInstallOpts = NonNullable<Parameters<typeof vi.useFakeTimers>[0]>;
import type { Notifier } from './types';

export interface SeenRequest {
  method: string;
  path: string;
  query: Record<string, string>;
  body: unknown;
  authorization: string | undefined;
  at: number;
}

export type Handler = (req: SeenRequest) => unknown | Promise<unknown>;

export class HttpError {
  constructor(
    readonly status: number,
    readonly body: unknown = { error: 'failed' },
  ) {}
}

export function json(value: unknown, status = 200): Response {
  return new Response(value === undefined ? '' : JSON.stringify(value), {
    status,
    headers: { 'content-type': 'application/json' },
  });
}

// Replaces fetch. `routes["GET bot/upcoming"]` answers that request with its
// value (a HttpError answers with its status; a thrown error is a network
// failure); unrouted requests answer 404.
export function fakeService(routes: Record<string, Handler> = {}) {
  const requests: SeenRequest[] = [];
  vi.stubGlobal('fetch', async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = new URL(String(input));
    const headers = (init?.headers ?? {}) as Record<string, string>;
    const req: SeenRequest = {
      method: init?.method ?? 'GET',
      path: url.pathname.replace(/^\/+/, ''),
      query: Object.fromEntries(url.searchParams),
      body: typeof init?.body === 'string' ? JSON.parse(init.body) : undefined,
      authorization: headers.Authorization,
      at: Date.now(),
    };
    requests.push(req);
    const handler = routes[`${req.method} ${req.path}`];
    if (!handler) return json({ error: 'not found' }, 404);
    const answer = await handler(req);
    if (answer instanceof HttpError) return json(answer.body, answer.status);
    return json(answer);
  });
  return {
    requests,
    routes,
    named: (method: string, path: string) => requests.filter((r) => r.method === method && r.path === path),
  };
}

export interface Posted {
  kind: 'plain' | 'actions';
  title: string;
  body: string;
}

export function recordingNotifier() {
  const posted: Posted[] = [];
  const actionListeners: Array<(id: string) => void> = [];
  const notifier: Notifier = {
    notify: (title, body) => void posted.push({ kind: 'plain', title, body }),
    notifyWithActions: (title, body) => void posted.push({ kind: 'actions', title, body }),
    addNotificationActionListener: (l) => {
      actionListeners.push(l);
      return () => actionListeners.splice(actionListeners.indexOf(l), 1);
    },
  };
  return { notifier, posted, act: (id: string) => actionListeners.forEach((l) => l(id)), actionListeners };
}

// Lets promises, fetch bodies and the renders they cause run; works under
// fake timers (setImmediate stays real).
const realImmediate = (globalThis as unknown as { setImmediate: (fn: () => void) => void }).setImmediate;

export async function settle(rounds = 10): Promise<void> {
  for (let i = 0; i < rounds; i++) await new Promise<void>((r) => realImmediate(r));
}

// `performance` is the page's monotonic clock; it moves with the fake timers,
// while vi.setSystemTime steps only the wall clock.
export const FAKE_TIMERS: FakeTimerInstallOpts = {
  toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date', 'performance'],
};
