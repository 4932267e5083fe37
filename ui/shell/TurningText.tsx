// Text that reads the wall clock (an age, a time of day) is read as of the
// moment it is drawn, and draws itself again, alone, when it would read
// otherwise: its parent (a memoized row, a list) is left as it is.
import { useEffect, useState } from 'preact/hooks';
import { WallTurns, viewClock } from './viewClock';

// A text as of a wall-clock instant, and the first later instant at which it
// reads otherwise (Infinity: it never does while the clock runs forward).
export interface Reading {
  text: string;
  turnsAt: number;
}

export function useTurningText(read: (wallNow: number) => Reading, clock: WallTurns = viewClock): string {
  const [turn, setTurn] = useState(0);
  const r = read(clock.wallNow());
  // Also asked for a text that never turns, so that a stepped wall clock or
  // a page shown again reads it afresh.
  useEffect(() => clock.at(r.turnsAt, () => setTurn((n) => n + 1)), [clock, r.turnsAt, turn]);
  return r.text;
}

export function TurningText({ read, clock }: { read: (wallNow: number) => Reading; clock?: WallTurns }) {
  return <>{useTurningText(read, clock)}</>;
}
