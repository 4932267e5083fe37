// Escape closes the menu or dialog on top: only the one opened last hears
// it, and the key goes no further. Views that give Escape a meaning of their
// own (the region selector, the countdown, the rename field) listen for it
// themselves.
import { useEffect, useRef } from 'preact/hooks';

const open: Array<{ current: () => void }> = [];

function onKey(e: KeyboardEvent): void {
  if (e.key !== 'Escape' || e.defaultPrevented || open.length === 0) return;
  e.preventDefault();
  open[open.length - 1].current();
}

export function useEscape(close: () => void): void {
  const latest = useRef(close);
  latest.current = close;
  useEffect(() => {
    if (open.length === 0) window.addEventListener('keydown', onKey);
    open.push(latest);
    return () => {
      open.splice(open.indexOf(latest), 1);
      if (open.length === 0) window.removeEventListener('keydown', onKey);
    };
  }, []);
}
