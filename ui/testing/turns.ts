// Checks a text that reads the clock against the instant it says it turns
// at, over a stretch of time: the text never changes before that instant
// (sampled through each stretch and at its last millisecond), and what it
// reads at that instant is returned beside the text before it.
export interface Turned {
  at: number;
  before: string;
  after: string;
}

export function walkTurns(text: (now: number) => string, turnsAt: (now: number) => number, from: number, to: number): Turned[] {
  const turns: Turned[] = [];
  let t = from;
  while (t < to) {
    const before = text(t);
    const r = turnsAt(t);
    if (!(r > t)) throw new Error(`at ${t} the turn ${r} is not ahead`);
    const last = Math.min(r - 1, to);
    const step = Math.max(1, Math.floor((last - t) / 50));
    for (let s = t; s < last; s += step) if (text(s) !== before) throw new Error(`"${before}" read "${text(s)}" at ${s}, before its turn at ${r}`);
    if (text(last) !== before) throw new Error(`"${before}" read "${text(last)}" at ${last}, before its turn at ${r}`);
    if (r > to) break;
    turns.push({ at: r, before, after: text(r) });
    t = r;
  }
  return turns;
}
