// The sign-in token: kept in the API client's slot for this run and in the
// desktop's credential store for the next one.
import { invoke } from '../bridge/native';
import { ApiClient, ApiError, api, currentToken, setToken } from '../api/ApiClient';

export const TOKEN_KEY = 'tallyfern_jwt';

// The `user` record of `auth/me`; other fields pass through untouched.
export interface User {
  id: string;
  email?: string;
  botAutoJoinEnabled?: boolean;
  [field: string]: unknown;
}

export async function loadToken(): Promise<string | null> {
  try {
    const token = await invoke<unknown>('get_credential', { key: TOKEN_KEY });
    if (typeof token !== 'string' || token === '') return null;
    setToken(token);
    return token;
  } catch {
    return null;
  }
}

export async function storeToken(token: string): Promise<void> {
  setToken(token);
  try {
    await invoke('set_credential', { key: TOKEN_KEY, value: token });
  } catch (e) {
    // The token still serves for this run.
    console.error('Failed to store token in keychain:', e);
  }
}

export async function clearToken(): Promise<void> {
  setToken(null);
  try {
    await invoke('delete_credential', { key: TOKEN_KEY });
  } catch {
    // Nothing stored is as good as deleted.
  }
}

// What the service says about a token.
export type UserCheck =
  | { kind: 'user'; user: User }
  | { kind: 'refused'; status: number }
  | { kind: 'unavailable'; error: string };

function isUser(v: unknown): v is User {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

// Asks `auth/me` with the given token (the slot's when none is given). Only
// 401 and 403 count as a refusal; anything else leaves the question open.
export async function checkUser(token?: string): Promise<UserCheck> {
  const client = token === undefined ? api : new ApiClient({ token: () => token });
  try {
    const answer = await client.get<{ user?: unknown } | null>('auth/me');
    if (answer && isUser(answer.user)) return { kind: 'user', user: answer.user };
    return { kind: 'unavailable', error: 'The service gave an unreadable answer.' };
  } catch (e) {
    if (e instanceof ApiError && (e.status === 401 || e.status === 403)) return { kind: 'refused', status: e.status };
    if (e instanceof ApiError) return { kind: 'unavailable', error: `The service answered ${e.status} ${e.message}`.trim() };
    return { kind: 'unavailable', error: e instanceof Error ? e.message : String(e) };
  }
}

// The signed-in user, or null without a token or on any failure.
export async function fetchCurrentUser(): Promise<User | null> {
  if (!currentToken()) return null;
  const check = await checkUser();
  return check.kind === 'user' ? check.user : null;
}
