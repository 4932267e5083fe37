import { afterEach, describe, expect, it, vi } from 'vitest';
import { ApiClient, ApiError, RequestTimeoutError, currentToken, setToken } from './ApiClient';

interface Seen {
  url: string;
  method: string;
  headers: Record<string, string>;
  body: unknown;
}

// A client whose fetch answers with `answer` and records what was sent.
function clientAnswering(answer: () => Response, opts: { token?: () => string | null } = {}) {
  const seen: Seen[] = [];
  const client = new ApiClient({
    base: 'https://api.test/',
    ...opts,
    fetch: async (input, init) => {
      seen.push({
        url: String(input),
        method: init?.method ?? 'GET',
        headers: { ...(init?.headers as Record<string, string>) },
        body: init?.body,
      });
      return answer();
    },
  });
  return { client, seen };
}

afterEach(() => {
  setToken(null);
  vi.useRealTimers();
});

describe('ApiClient errors', () => {
  const cases: Array<{ name: string; res: () => Response; message: string; status: number; data: unknown }> = [
    {
      name: 'JSON body with error',
      res: () => new Response('{"error":"Recording not found"}', { status: 404, statusText: 'Not Found' }),
      message: 'Recording not found',
      status: 404,
      data: { error: 'Recording not found' },
    },
    {
      name: 'JSON body without error',
      res: () => new Response('{"detail":"nope"}', { status: 400, statusText: 'Bad Request' }),
      message: 'Request failed',
      status: 400,
      data: { detail: 'nope' },
    },
    {
      name: 'JSON body whose error is not text',
      res: () => new Response('{"error":{"code":7}}', { status: 422, statusText: 'Unprocessable Entity' }),
      message: 'Request failed',
      status: 422,
      data: { error: { code: 7 } },
    },
    {
      name: 'JSON null body',
      res: () => new Response('null', { status: 500, statusText: 'Internal Server Error' }),
      message: 'Request failed',
      status: 500,
      data: null,
    },
    {
      name: 'HTML body',
      res: () => new Response('<html>bad gateway</html>', { status: 502, statusText: 'Bad Gateway' }),
      message: 'Bad Gateway',
      status: 502,
      data: { error: 'Bad Gateway' },
    },
    {
      name: 'empty body and empty status text',
      res: () => new Response('', { status: 401, statusText: '' }),
      message: '',
      status: 401,
      data: { error: '' },
    },
  ];
  for (const c of cases) {
    it(`fails with ApiError: ${c.name}`, async () => {
      const { client } = clientAnswering(c.res);
      const err = (await client.get('recordings/1').catch((e) => e)) as ApiError;
      expect(err).toBeInstanceOf(ApiError);
      expect(err.message).toBe(c.message);
      expect(err.status).toBe(c.status);
      expect(err.data).toEqual(c.data);
    });
  }
});

describe('ApiClient requests', () => {
  it('sends the bearer header only while a token is held, and JSON on every method', async () => {
    const { client, seen } = clientAnswering(() => new Response('{"ok":true}', { status: 200 }));
    await client.get('auth/me');
    setToken('tok-1');
    await client.post('recordings', { title: 'x', durationSeconds: 3 });
    await client.delete('recordings/9/comments/2');
    setToken(null);
    await client.patch('recordings/9', { title: 'y' });

    expect(seen.map((s) => [s.method, s.url])).toEqual([
      ['GET', 'https://api.test/auth/me'],
      ['POST', 'https://api.test/recordings'],
      ['DELETE', 'https://api.test/recordings/9/comments/2'],
      ['PATCH', 'https://api.test/recordings/9'],
    ]);
    expect(seen.map((s) => s.headers.Authorization)).toEqual([undefined, 'Bearer tok-1', 'Bearer tok-1', undefined]);
    expect(seen.every((s) => s.headers['Content-Type'] === 'application/json')).toBe(true);
    expect(seen.map((s) => s.body)).toEqual([undefined, '{"title":"x","durationSeconds":3}', undefined, '{"title":"y"}']);
  });

  it('reads the token when the request is built', async () => {
    const { client, seen } = clientAnswering(() => new Response('{}', { status: 200 }));
    setToken('a');
    const first = client.get('x');
    setToken('b');
    await Promise.all([first, client.get('y')]);
    expect(seen.map((s) => s.headers.Authorization)).toEqual(['Bearer a', 'Bearer b']);
  });

  it('an empty token counts as none; a client may carry its own token source', async () => {
    setToken('');
    expect(currentToken()).toBeNull();
    const own = clientAnswering(() => new Response('{}', { status: 200 }), { token: () => 'mine' });
    setToken('page');
    await own.client.get('auth/me');
    expect(own.seen[0].headers.Authorization).toBe('Bearer mine');
  });

  it('answers parsed JSON, null for an empty success, and fails on a success that is not JSON', async () => {
    expect(await clientAnswering(() => new Response('{"user":{"id":"u"}}')).client.get('auth/me')).toEqual({
      user: { id: 'u' },
    });
    expect(await clientAnswering(() => new Response(null, { status: 204 })).client.delete('bot/meetings/3')).toBeNull();
    expect(await clientAnswering(() => new Response('', { status: 200 })).client.post('processing/start', {})).toBeNull();
    await expect(clientAnswering(() => new Response('<html>', { status: 200 })).client.get('x')).rejects.toBeInstanceOf(
      SyntaxError,
    );
  });

  it('passes a network error through unchanged', async () => {
    const boom = new TypeError('Load failed');
    const client = new ApiClient({ base: 'https://api.test', fetch: async () => Promise.reject(boom) });
    await expect(client.get('auth/me')).rejects.toBe(boom);
  });

  it('gives up after its time limit with an error that has no status', async () => {
    vi.useFakeTimers();
    const client = new ApiClient({
      base: 'https://api.test',
      timeoutMs: 5000,
      fetch: (_input, init) =>
        new Promise((_resolve, reject) => {
          init?.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
        }),
    });
    const outcome = client.get('auth/me').catch((e) => e);
    await vi.advanceTimersByTimeAsync(4999);
    let settled = false;
    void outcome.then(() => (settled = true));
    await Promise.resolve();
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    const err = await outcome;
    expect(err).toBeInstanceOf(RequestTimeoutError);
    expect(err).not.toHaveProperty('status');
  });
});
