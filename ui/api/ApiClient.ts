// The page's one client of the service's JSON API: base + "/" + path, JSON
// bodies, the signed-in user's bearer token, no retry and no cache.
import { API_BASE } from './config';

// An answer with an error status. `data` is the parsed error body, or
// { error: <status text> } when the body is not JSON.
export class ApiError extends Error {
  readonly status: number;
  readonly data: unknown;

  constructor(message: string, status: number, data: unknown) {
    super(message);
    this.name = 'ApiError';
    this.status = status;
    this.data = data;
  }
}

// No answer within the client's time limit. Like a network error it carries
// no status: the service may or may not have acted on the request.
export class RequestTimeoutError extends Error {
  constructor(ms: number) {
    super(`Request timed out after ${Math.round(ms / 1000)} s`);
    this.name = 'RequestTimeoutError';
  }
}

// The page-wide token slot. Only the account helpers write it.
let tokenSlot: string | null = null;

export function setToken(token: string | null | undefined): void {
  tokenSlot = token ? token : null;
}

export function currentToken(): string | null {
  return tokenSlot;
}

export const DEFAULT_TIMEOUT_MS = 30_000;

// What one request may set for itself.
export interface RequestOptions {
  // This request's own time limit, in place of the client's.
  timeoutMs?: number;
}

export interface ApiClientOptions {
  base?: string;
  // Where the bearer token comes from; the page-wide slot unless given.
  token?: () => string | null;
  timeoutMs?: number;
  fetch?: typeof fetch;
}

function messageOf(data: unknown): string {
  if (data !== null && typeof data === 'object' && typeof (data as { error?: unknown }).error === 'string') {
    return (data as { error: string }).error;
  }
  return 'Request failed';
}

export class ApiClient {
  private readonly base: string;
  private readonly token: () => string | null;
  private readonly timeoutMs: number;
  private readonly fetchFn: typeof fetch;

  constructor(options: ApiClientOptions = {}) {
    this.base = (options.base ?? API_BASE).replace(/\/+$/, '');
    this.token = options.token ?? currentToken;
    this.timeoutMs = options.timeoutMs ?? DEFAULT_TIMEOUT_MS;
    this.fetchFn = options.fetch ?? ((input, init) => fetch(input, init));
  }

  get<T = unknown>(path: string): Promise<T> {
    return this.request<T>('GET', path);
  }
  post<T = unknown>(path: string, body?: unknown, options?: RequestOptions): Promise<T> {
    return this.request<T>('POST', path, body, options);
  }
  put<T = unknown>(path: string, body?: unknown): Promise<T> {
    return this.request<T>('PUT', path, body);
  }
  patch<T = unknown>(path: string, body?: unknown): Promise<T> {
    return this.request<T>('PATCH', path, body);
  }
  delete<T = unknown>(path: string): Promise<T> {
    return this.request<T>('DELETE', path);
  }

  // Resolves with the parsed answer; an empty success body resolves with null.
  async request<T>(method: string, path: string, body?: unknown, options: RequestOptions = {}): Promise<T> {
    const timeoutMs = options.timeoutMs ?? this.timeoutMs;
    const headers: Record<string, string> = { 'Content-Type': 'application/json' };
    const token = this.token();
    if (token) headers.Authorization = `Bearer ${token}`;

    const controller = new AbortController();
    let timedOut = false;
    const timer = setTimeout(() => {
      timedOut = true;
      controller.abort();
    }, timeoutMs);
    try {
      const res = await this.fetchFn(`${this.base}/${path}`, {
        method,
        headers,
        body: body === undefined ? undefined : JSON.stringify(body),
        signal: controller.signal,
      });
      const text = await res.text();
      if (res.status < 200 || res.status > 299) {
        let data: unknown;
        try {
          data = JSON.parse(text);
        } catch {
          data = { error: res.statusText };
        }
        throw new ApiError(messageOf(data), res.status, data);
      }
      // A success without a body (204, or an empty 200) carries no data.
      if (text.trim() === '') return null as T;
      return JSON.parse(text) as T;
    } catch (e) {
      if (timedOut) throw new RequestTimeoutError(timeoutMs);
      throw e;
    } finally {
      clearTimeout(timer);
    }
  }
}

export const api = new ApiClient();
