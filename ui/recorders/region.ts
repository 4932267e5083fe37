// The region selector's geometry and its press-drag-release machine. Points
// are the window's client coordinates (CSS pixels); the result is in the
// desktop's logical coordinates, offset by the display's origin.
import type { DisplayArea } from '../shell/view';

export const MIN_REGION = 20;

export interface Point {
  x: number;
  y: number;
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

// The rectangle spanned by two corners, whichever way the drag went.
export function spanRect(a: Point, b: Point): Rect {
  return { x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), width: Math.abs(a.x - b.x), height: Math.abs(a.y - b.y) };
}

export function bigEnough(r: Rect): boolean {
  return r.width >= MIN_REGION && r.height >= MIN_REGION;
}

// The rectangle the screen recorder gets: moved onto the desktop and
// rounded to whole pixels by its edges (the native side takes integers).
export function regionResult(r: Rect, area: Pick<DisplayArea, 'dx' | 'dy'>): Rect {
  const left = Math.round(r.x + area.dx);
  const top = Math.round(r.y + area.dy);
  const right = Math.round(r.x + r.width + area.dx);
  const bottom = Math.round(r.y + r.height + area.dy);
  return { x: left, y: top, width: right - left, height: bottom - top };
}

export type SelectionPhase = 'waiting' | 'dragging' | 'held';

export interface SelectionState {
  phase: SelectionPhase;
  anchor: Point | null;
  selection: Rect | null;
}

export const NO_SELECTION: SelectionState = { phase: 'waiting', anchor: null, selection: null };

// A press of any button starts a new selection at the pointer.
export function press(p: Point): SelectionState {
  return { phase: 'dragging', anchor: p, selection: { x: p.x, y: p.y, width: 0, height: 0 } };
}

export function move(s: SelectionState, p: Point): SelectionState {
  if (s.phase !== 'dragging' || !s.anchor) return s;
  return { ...s, selection: spanRect(s.anchor, p) };
}

// Ends the drag; `submit` is the selection to send when it is big enough.
export function release(s: SelectionState, p: Point): { state: SelectionState; submit: Rect | null } {
  if (s.phase !== 'dragging' || !s.anchor) return { state: s, submit: null };
  const selection = spanRect(s.anchor, p);
  return { state: { ...s, phase: 'held', selection }, submit: bigEnough(selection) ? selection : null };
}

// The selection when it has a positive size (it is drawn), else null.
export function drawnSelection(s: SelectionState): Rect | null {
  const r = s.selection;
  return r && r.width > 0 && r.height > 0 ? r : null;
}

// What Enter does: nothing without a drawn selection; with one, the key is
// taken (`consumed`) and the selection sent when it is big enough.
export function confirm(s: SelectionState): { consumed: boolean; submit: Rect | null } {
  const r = drawnSelection(s);
  return { consumed: r !== null, submit: r && bigEnough(r) ? r : null };
}
