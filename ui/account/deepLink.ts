// Sign-in deep links: "tallyfern://auth?token=<token>".

// The first URL of a "deep-link://new-url" payload (an array or one string).
export function firstUrl(payload: unknown): string | null {
  const first = Array.isArray(payload) ? payload[0] : payload;
  return typeof first === 'string' ? first : null;
}

// The token of a sign-in link, or null for anything else: another scheme or
// host, no token, an empty one, or the browser's "check" probe.
export function authTokenFromUrl(url: string | null): string | null {
  if (!url) return null;
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return null;
  }
  if (parsed.protocol !== 'tallyfern:' || parsed.hostname !== 'auth') return null;
  const token = parsed.searchParams.get('token');
  if (!token || token === 'check') return null;
  return token;
}
