import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { currentToken, setToken } from '../api/ApiClient';
import { FakeBridge, authRoute, installFakeBridge, installFakeService, json } from '../testing/fakes';
import { authTokenFromUrl, firstUrl } from './deepLink';
import { AccountSession } from './session';
import { createSignInQueue } from './signInQueue';
import { TOKEN_KEY, storeToken } from './token';

const alice = { id: 'u1', email: 'alice@example.com' };
const bob = { id: 'u2', email: 'bob@example.com' };

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge();
  setToken(null);
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('sign-in links', () => {
  it.each([
    ['tallyfern://auth?token=abc', 'abc'],
    ['tallyfern://auth/?token=a%2Bb&x=1', 'a+b'],
    ['tallyfern://auth?token=', null],
    ['tallyfern://auth?token=check', null],
    ['tallyfern://auth', null],
    ['tallyfern://authorize?token=abc', null],
    ['tallyfern://other/auth?token=abc', null],
    ['https://auth?token=abc', null],
    ['xtallyfern://auth?token=abc', null],
    ['tallyfern://auth?token=abc garbage', 'abc garbage'],
    ['not a url tallyfern://auth?token=abc', null],
    [null, null],
  ])('%s -> %s', (url, token) => {
    expect(authTokenFromUrl(url)).toBe(token);
  });

  it('takes the first URL of an event payload only', () => {
    expect(firstUrl(['tallyfern://auth?token=a', 'tallyfern://auth?token=b'])).toBe('tallyfern://auth?token=a');
    expect(firstUrl('tallyfern://auth?token=a')).toBe('tallyfern://auth?token=a');
    expect(firstUrl([])).toBeNull();
    expect(firstUrl([7, 'tallyfern://auth?token=a'])).toBeNull();
    expect(firstUrl(null)).toBeNull();
  });
});

describe('sign-in queue', () => {
  it('runs operations one at a time in order and goes on after a failure', async () => {
    const q = createSignInQueue();
    const log: string[] = [];
    let release!: () => void;
    const first = q.run(async () => {
      log.push('a:start');
      await new Promise<void>((r) => (release = r));
      log.push('a:end');
      throw new Error('a failed');
    });
    const second = q.run(async () => {
      log.push('b');
      return 2;
    });
    await new Promise((r) => setTimeout(r, 0));
    expect(log).toEqual(['a:start']);
    release();
    await expect(first).rejects.toThrow('a failed');
    await expect(second).resolves.toBe(2);
    expect(log).toEqual(['a:start', 'a:end', 'b']);
  });
});

describe('stored-token check at start', () => {
  it('without a stored token signs nobody in and sends nothing', async () => {
    const svc = installFakeService(authRoute({}));
    const s = new AccountSession();
    await s.checkStoredToken();
    expect(s.state).toEqual({ loading: false, user: null, startProblem: null });
    expect(svc.requests).toEqual([]);
  });

  it('signs in with an accepted token', async () => {
    bridge.credentials.set(TOKEN_KEY, 'good');
    const svc = installFakeService(authRoute({ good: alice }));
    const signedIn = vi.fn();
    const s = new AccountSession({ onSignIn: signedIn });
    await s.checkStoredToken();
    expect(s.state).toEqual({ loading: false, user: alice, startProblem: null });
    expect(svc.requests.map((r) => r.authorization)).toEqual(['Bearer good']);
    expect(signedIn).toHaveBeenCalledWith(alice);
    expect(currentToken()).toBe('good');
  });

  it.each([401, 403])('a %i deletes the stored token', async (status) => {
    bridge.credentials.set(TOKEN_KEY, 'stale');
    installFakeService(() => json({ error: 'nope' }, status));
    const s = new AccountSession();
    await s.checkStoredToken();
    expect(s.state).toEqual({ loading: false, user: null, startProblem: null });
    expect(bridge.credentials.has(TOKEN_KEY)).toBe(false);
    expect(currentToken()).toBeNull();
  });

  it.each([
    ['a network error', () => Promise.reject(new TypeError('Could not connect to server'))],
    ['a 503', () => json({ error: 'Service Unavailable' }, 503)],
    ['a 200 without a user', () => json({})],
  ])('%s keeps the token and offers a retry that can succeed', async (_name, answer) => {
    bridge.credentials.set(TOKEN_KEY, 'good');
    const svc = installFakeService(answer as () => Response);
    const s = new AccountSession();
    await s.checkStoredToken();
    expect(s.state.loading).toBe(false);
    expect(s.state.user).toBeNull();
    expect(s.state.startProblem).toBeTruthy();
    expect(bridge.credentials.get(TOKEN_KEY)).toBe('good');

    svc.state.route = authRoute({ good: alice });
    await s.checkStoredToken();
    expect(s.state).toEqual({ loading: false, user: alice, startProblem: null });
  });

  it('shows loading until the check has settled', async () => {
    bridge.credentials.set(TOKEN_KEY, 'good');
    let answer!: (r: Response) => void;
    installFakeService(() => new Promise<Response>((r) => (answer = r)));
    const s = new AccountSession();
    const seen: boolean[] = [];
    s.subscribe((st) => seen.push(st.loading));
    const done = s.checkStoredToken();
    await new Promise((r) => setTimeout(r, 0));
    expect(s.state.loading).toBe(true);
    answer(json({ user: alice }));
    await done;
    expect(s.state.loading).toBe(false);
    expect(seen.at(-1)).toBe(false);
  });
});

describe('deep-link sign-in', () => {
  it('checks the token, then stores it and signs in', async () => {
    const svc = installFakeService(authRoute({ T: alice }));
    const s = new AccountSession();
    await s.checkStoredToken();
    expect(await s.handleDeepLink('tallyfern://auth?token=T')).toBe(true);
    expect(svc.requests.map((r) => [r.url, r.authorization])).toEqual([['https://api.tallyfern.ai/auth/me', 'Bearer T']]);
    expect(bridge.credentials.get(TOKEN_KEY)).toBe('T');
    expect(s.state.user).toEqual(alice);
  });

  it('a refused or unverifiable link leaves the stored token and the user alone', async () => {
    bridge.credentials.set(TOKEN_KEY, 'good');
    const svc = installFakeService(authRoute({ good: alice }));
    const s = new AccountSession();
    await s.checkStoredToken();
    expect(await s.handleDeepLink('tallyfern://auth?token=forged')).toBe(false);
    svc.state.route = () => Promise.reject(new TypeError('offline'));
    expect(await s.handleDeepLink('tallyfern://auth?token=other')).toBe(false);
    expect(bridge.credentials.get(TOKEN_KEY)).toBe('good');
    expect(currentToken()).toBe('good');
    expect(s.state.user).toEqual(alice);
  });

  it('a new accepted token replaces the signed-in user', async () => {
    bridge.credentials.set(TOKEN_KEY, 'good');
    installFakeService(authRoute({ good: alice, B: bob }));
    const s = new AccountSession();
    await s.checkStoredToken();
    await s.handleDeepLink('tallyfern://auth?token=B');
    expect(s.state.user).toEqual(bob);
    expect(bridge.credentials.get(TOKEN_KEY)).toBe('B');
  });

  it('ignores links that carry no usable token, without a request', async () => {
    const svc = installFakeService(authRoute({ T: alice }));
    const s = new AccountSession();
    for (const url of ['tallyfern://auth?token=check', 'tallyfern://auth', 'tallyfern://x?token=T', null]) {
      expect(await s.handleDeepLink(url)).toBe(false);
    }
    expect(svc.requests).toEqual([]);
  });

  it('a link that arrives during the start check waits for it', async () => {
    bridge.credentials.set(TOKEN_KEY, 'stale');
    const order: string[] = [];
    let releaseStart!: () => void;
    installFakeService(async (req) => {
      order.push(req.authorization ?? '');
      if (req.authorization === 'Bearer stale') {
        await new Promise<void>((r) => (releaseStart = r));
        return json({ error: 'expired' }, 401);
      }
      return json({ user: bob });
    });
    const s = new AccountSession();
    const start = s.checkStoredToken();
    const link = s.handleDeepLink('tallyfern://auth?token=fresh');
    await new Promise((r) => setTimeout(r, 0));
    expect(order).toEqual(['Bearer stale']);
    releaseStart();
    await start;
    expect(await link).toBe(true);
    expect(order).toEqual(['Bearer stale', 'Bearer fresh']);
    expect(bridge.credentials.get(TOKEN_KEY)).toBe('fresh');
    expect(s.state.user).toEqual(bob);
  });

  it('stays signed in for the run when the credential store refuses the token', async () => {
    installFakeService(authRoute({ T: alice }));
    bridge.answers.set_credential = () => {
      throw "Couldn't access platform secure storage: locked";
    };
    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const s = new AccountSession();
    expect(await s.handleDeepLink('tallyfern://auth?token=T')).toBe(true);
    expect(s.state.user).toEqual(alice);
    expect(currentToken()).toBe('T');
    expect(logged).toHaveBeenCalledWith('Failed to store token in keychain:', "Couldn't access platform secure storage: locked");
    expect(JSON.stringify(logged.mock.calls)).not.toContain('"T"');
  });
});

describe('sign-out', () => {
  it('empties the slot and the store, and tells the hooks', async () => {
    await storeToken('good');
    installFakeService(authRoute({ good: alice }));
    const signedOut = vi.fn();
    const s = new AccountSession({ onSignOut: signedOut });
    await s.checkStoredToken();
    await s.signOut();
    expect(s.state.user).toBeNull();
    expect(currentToken()).toBeNull();
    expect(bridge.credentials.has(TOKEN_KEY)).toBe(false);
    expect(signedOut).toHaveBeenCalledOnce();
  });

  it.each([
    ['while the link is checked', 'check'],
    ['while the token is stored', 'store'],
  ])('wins over a link sign-in still on its way (%s)', async (_, stage) => {
    await storeToken('good');
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    let reached!: () => void;
    const atStage = new Promise<void>((r) => (reached = r));
    const auth = authRoute({ good: alice, B: bob });
    installFakeService(async (req) => {
      if (stage === 'check' && req.authorization === 'Bearer B') {
        reached();
        await held;
      }
      return auth(req);
    });
    if (stage === 'store') {
      bridge.answers.set_credential = async (args) => {
        reached();
        await held;
        bridge.credentials.set(String(args.key), String(args.value));
        return null;
      };
    }
    const s = new AccountSession();
    await s.checkStoredToken();
    expect(s.state.user).toEqual(alice);
    const link = s.handleDeepLink('tallyfern://auth?token=B');
    await atStage;
    await s.signOut();
    release();
    expect(await link).toBe(false);
    expect(s.state.user).toBeNull();
    expect(currentToken()).toBeNull();
    expect(bridge.credentials.has(TOKEN_KEY)).toBe(false);
  });
});
