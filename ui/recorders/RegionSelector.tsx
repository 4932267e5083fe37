// The region-selector window's view: a see-through layer over one display
// on which the user drags the rectangle a screen recording is to capture.
// The outcome goes to every window as an event; then the window closes.
import { useEffect, useRef, useState } from 'preact/hooks';
import { emit as bridgeEmit, invoke as bridgeInvoke } from '../bridge/native';
import { type DisplayArea, regionArea } from '../shell/view';
import { NO_SELECTION, type Point, type Rect, type SelectionState, confirm, drawnSelection, move, press, regionResult, release } from './region';

export const REGION_RESULT_EVENT = 'region-selector://result';
export const REGION_CANCELLED_EVENT = 'region-selector://cancelled';

const ACCENT = '#b7102a';

export interface RegionSelectorProps {
  area: DisplayArea;
  emit?: (event: string, payload?: unknown) => Promise<void>;
  invoke?: (command: string, args?: Record<string, unknown>) => Promise<unknown>;
}

// Reports a selection (desktop coordinates, whole pixels) or a cancel, then
// asks for the window to close. Failures are logged; the user may retry.
export async function reportRegion(
  outcome: { rect: Rect; area: DisplayArea } | null,
  emit: (event: string, payload?: unknown) => Promise<void>,
  invoke: (command: string, args?: Record<string, unknown>) => Promise<unknown>,
): Promise<void> {
  if (outcome) {
    await emit(REGION_RESULT_EVENT, regionResult(outcome.rect, outcome.area)).catch((e) =>
      console.error('[RegionSelector] failed to emit result:', e),
    );
  } else {
    await emit(REGION_CANCELLED_EVENT).catch((e) => console.error('[RegionSelector] failed to emit cancel:', e));
  }
  await invoke('close_region_selector', {}).catch((e) => console.error('[RegionSelector] failed to close window:', e));
}

const clientPoint = (e: MouseEvent): Point => ({ x: e.clientX, y: e.clientY });

export function RegionSelector({ area: initialArea, emit = bridgeEmit, invoke = bridgeInvoke }: RegionSelectorProps) {
  const [area, setArea] = useState(initialArea);
  const [sel, setSel] = useState<SelectionState>(NO_SELECTION);
  // The event handlers read the latest values through refs.
  const selRef = useRef(sel);
  selRef.current = sel;
  const areaRef = useRef(area);
  areaRef.current = area;
  const busy = useRef(false);

  const finish = (rect: Rect | null) => {
    if (busy.current) return;
    busy.current = true;
    void reportRegion(rect ? { rect, area: areaRef.current } : null, emit, invoke).finally(() => {
      busy.current = false;
    });
  };

  useEffect(() => {
    // Only the layer's own translucency covers the display.
    const html = document.documentElement.style.background;
    const body = document.body.style.background;
    document.documentElement.style.background = 'transparent';
    document.body.style.background = 'transparent';

    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        finish(null);
      } else if (e.key === 'Enter') {
        const { consumed, submit } = confirm(selRef.current);
        if (consumed) e.preventDefault();
        if (submit) finish(submit);
      }
    };
    // The window was moved to another display: new offsets, a fresh start.
    const onHash = () => {
      setArea(regionArea(window.location.hash, { width: window.innerWidth, height: window.innerHeight }));
      setSel(NO_SELECTION);
    };
    window.addEventListener('keydown', onKey);
    window.addEventListener('hashchange', onHash);
    return () => {
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('hashchange', onHash);
      document.documentElement.style.background = html;
      document.body.style.background = body;
    };
  }, []);

  // The window shell holds the pointer for the window while a button is
  // down, so the release arrives here even beyond the display's edge.
  const onDown = (e: MouseEvent) => {
    setSel(press(clientPoint(e)));
  };
  const onMove = (e: MouseEvent) => {
    if (selRef.current.phase === 'dragging') setSel(move(selRef.current, clientPoint(e)));
  };
  const onUp = (e: MouseEvent) => {
    const r = release(selRef.current, clientPoint(e));
    setSel(r.state);
    if (r.submit) finish(r.submit);
  };

  const drawn = drawnSelection(sel);
  return (
    <div
      class="region-selector"
      data-area={`${area.dx},${area.dy},${area.dw},${area.dh}`}
      data-phase={sel.phase}
      data-selection={drawn ? `${drawn.x},${drawn.y},${drawn.width},${drawn.height}` : ''}
      onMouseDown={onDown}
      onMouseMove={onMove}
      onMouseUp={onUp}
      style={{
        position: 'fixed',
        inset: 0,
        background: 'rgba(0, 0, 0, 0.35)',
        cursor: 'crosshair',
        userSelect: 'none',
        WebkitUserSelect: 'none',
        overflow: 'hidden',
        fontFamily: "'Inter', system-ui, sans-serif",
      }}
    >
      {drawn ? (
        <>
          <div
            class="region-rect"
            style={{
              position: 'absolute',
              left: `${drawn.x}px`,
              top: `${drawn.y}px`,
              width: `${drawn.width}px`,
              height: `${drawn.height}px`,
              border: `2px solid ${ACCENT}`,
              background: 'transparent',
              boxShadow: '0 0 0 9999px rgba(0, 0, 0, 0.35)',
              pointerEvents: 'none',
            }}
          />
          <span
            class="region-label"
            style={{
              position: 'absolute',
              left: `${drawn.x}px`,
              // 28 px above the corner, kept on the display near its top edge.
              top: `${Math.max(4, drawn.y - 28)}px`,
              padding: '4px 8px',
              borderRadius: '6px',
              background: ACCENT,
              color: '#fff',
              fontSize: '12px',
              fontWeight: 700,
              whiteSpace: 'nowrap',
              pointerEvents: 'none',
            }}
          >
            {`${Math.round(drawn.width)} × ${Math.round(drawn.height)}`}
          </span>
        </>
      ) : null}
      {sel.phase === 'waiting' ? (
        <div
          class="region-hint"
          style={{
            position: 'absolute',
            top: '60px',
            left: '50%',
            transform: 'translateX(-50%)',
            display: 'flex',
            flexDirection: 'column',
            alignItems: 'center',
            gap: '6px',
            padding: '14px 22px',
            borderRadius: '14px',
            background: 'rgba(20, 20, 24, 0.85)',
            color: '#fff',
            textAlign: 'center',
            pointerEvents: 'none',
          }}
        >
          <span style={{ fontSize: '22px' }}>🎯</span>
          <span style={{ fontSize: '14px', fontWeight: 600 }}>Click and drag to select a region to record</span>
          <span style={{ fontSize: '12px', color: 'rgba(255, 255, 255, 0.6)' }}>Esc to cancel</span>
        </div>
      ) : (
        <div
          class="region-bar"
          style={{
            position: 'absolute',
            bottom: '60px',
            left: '50%',
            transform: 'translateX(-50%)',
            display: 'flex',
            alignItems: 'center',
            gap: '14px',
            padding: '10px 14px',
            borderRadius: '999px',
            background: 'rgba(20, 20, 24, 0.85)',
            color: '#fff',
            whiteSpace: 'nowrap',
          }}
          // A press on the bar (its button) starts no selection; a release
          // over it still ends a drag like any other.
          onMouseDown={(e) => e.stopPropagation()}
        >
          <button
            type="button"
            onClick={() => finish(null)}
            style={{
              padding: '6px 14px',
              borderRadius: '999px',
              border: '1px solid rgba(255, 255, 255, 0.3)',
              background: 'rgba(255, 255, 255, 0.12)',
              color: '#fff',
              fontSize: '12px',
              fontWeight: 600,
              cursor: 'pointer',
            }}
          >
            Cancel (Esc)
          </button>
          <span style={{ fontSize: '12px', color: 'rgba(255, 255, 255, 0.6)' }}>Release to start recording, or Enter to confirm</span>
        </div>
      )}
    </div>
  );
}
