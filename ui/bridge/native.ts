// Typed wrappers over the native page bridge that the shell injects as
// `window.__TALLYFERN__` before any page script runs.

export interface NativeEvent<T = unknown> {
  event: string;
  payload: T;
}

export type UnlistenFn = () => void;

export interface ListenOptions {
  // The listener treats payloads as read-only: an event whose payload is the
  // one it had last may come as that same object. Such an event costs the
  // page no message and no parsing (a detector's tick every few seconds).
  reuseUnchanged?: boolean;
}

// A page callback that a plug-in messages (download progress, a plug-in's
// listener). Pass it inside a command's arguments; it travels as
// {"__channel": id}. close() drops the handler once it is no longer wanted.
export interface NativeChannel {
  readonly __channel: number;
  readonly id: number;
  close(): void;
}

interface PageBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (e: NativeEvent) => void, options?: ListenOptions): Promise<UnlistenFn>;
  emit(event: string, payload?: unknown): Promise<void>;
  // Optional only for stand-ins of the bridge that need no channels.
  channel?(handler: (message: unknown) => void): NativeChannel;
}

declare global {
  interface Window {
    __TALLYFERN__?: PageBridge;
  }
}

function bridge(): PageBridge {
  const b = window.__TALLYFERN__;
  if (!b) throw new Error('native bridge unavailable');
  return b;
}

export function hasBridge(): boolean {
  return typeof window !== 'undefined' && window.__TALLYFERN__ !== undefined;
}

export function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return bridge().invoke(command, args) as Promise<T>;
}

export function listen<T>(
  event: string,
  handler: (e: NativeEvent<T>) => void,
  options?: ListenOptions,
): Promise<UnlistenFn> {
  return bridge().listen(event, handler as (e: NativeEvent) => void, options);
}

export async function once<T>(event: string, handler: (e: NativeEvent<T>) => void): Promise<UnlistenFn> {
  let fired = false;
  const unlisten = await listen<T>(event, (e) => {
    if (fired) return;
    fired = true;
    unlisten();
    handler(e);
  });
  return unlisten;
}

// A channel for a plug-in command's messages; each arrives parsed from the
// native JSON text, key order kept.
export function channel<T>(handler: (message: T) => void): NativeChannel {
  const b = bridge();
  if (!b.channel) throw new Error('native bridge has no channels');
  return b.channel(handler as (message: unknown) => void);
}

export function emit(event: string, payload?: unknown): Promise<void> {
  return bridge().emit(event, payload);
}

// Hands a URL to the desktop's default handler. The native side admits only
// URLs that match its open expression (mail, telephone, http(s) links).
export function openUrl(url: string): Promise<void> {
  return invoke<unknown>('plugin:shell|open', { path: url }).then(() => undefined);
}

// The deep links this process was started with, as the deep-link plug-in
// recorded them. Any failure (no plug-in, no bridge) counts as none.
export async function currentDeepLinks(): Promise<string[]> {
  try {
    const urls = await invoke<unknown>('plugin:deep-link|get_current', {});
    if (Array.isArray(urls)) return urls.filter((u): u is string => typeof u === 'string');
    if (typeof urls === 'string') return [urls];
    return [];
  } catch {
    return [];
  }
}

// Puts text on the desktop's clipboard through the clipboard plug-in.
export function writeClipboardText(text: string): Promise<void> {
  return invoke<unknown>('plugin:clipboard-manager|write_text', { text }).then(() => undefined);
}
