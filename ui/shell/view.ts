// Which view a window shows: the native side sets the location hash before
// the page runs (`#dictate-hud`, `#region-selector?dx=..&dy=..&dw=..&dh=..`).
export type ViewKind = 'region-selector' | 'dictate-hud' | 'main';

export function viewName(hash: string): string {
  const bare = hash.startsWith('#') ? hash.slice(1) : hash;
  const q = bare.indexOf('?');
  return q >= 0 ? bare.slice(0, q) : bare;
}

export function chooseView(hash: string): ViewKind {
  const name = viewName(hash);
  if (name === 'region-selector' || name === 'dictate-hud') return name;
  return 'main';
}

export interface DisplayArea {
  dx: number;
  dy: number;
  dw: number;
  dh: number;
}

// The display the region selector covers: the query is the text after the
// hash's first "?", up to a second one if any. Missing (or unreadable) keys
// fall back to the origin and the window's inner size.
export function regionArea(hash: string, inner: { width: number; height: number }): DisplayArea {
  const q = hash.indexOf('?');
  const query = q >= 0 ? hash.slice(q + 1).split('?')[0] : '';
  const params = new URLSearchParams(query);
  const int = (key: string, fallback: number) => {
    const raw = params.get(key);
    if (raw === null) return fallback;
    const n = Number.parseInt(raw, 10);
    return Number.isNaN(n) ? fallback : n;
  };
  return { dx: int('dx', 0), dy: int('dy', 0), dw: int('dw', inner.width), dh: int('dh', inner.height) };
}
