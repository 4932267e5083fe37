// The region-selector window's view. Selecting a region arrives with the
// screen recorder; until then Escape cancels like the real overlay would.
import { useEffect } from 'preact/hooks';
import { emit } from '../bridge/native';
import type { DisplayArea } from '../shell/view';

export function RegionSelector({ area }: { area: DisplayArea }) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') emit('region-selector://cancelled', null).catch(() => undefined);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
  return (
    <div
      class="region-selector"
      data-area={`${area.dx},${area.dy},${area.dw},${area.dh}`}
      style={{
        height: '100%',
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        background: 'rgba(0, 0, 0, 0.35)',
        color: '#fff',
        fontSize: '14px',
      }}
    >
      Region selection is not built yet. Press Esc to close.
    </div>
  );
}
