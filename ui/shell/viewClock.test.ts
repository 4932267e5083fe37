import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ViewClock } from './viewClock';

describe('ViewClock', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(0);
  });
  afterEach(() => vi.useRealTimers());

  // Runs of each duty, as times since the test began.
  function recorder() {
    const runs: Record<string, number[]> = {};
    const duty = (name: string) => () => (runs[name] ??= []).push(performance.now());
    return { runs, duty };
  }

  it('keeps each interval and lets duties that fall together share one wake', async () => {
    const clock = new ViewClock();
    const { runs, duty } = recorder();
    const timeouts = vi.spyOn(globalThis, 'setTimeout');
    clock.every(10_000, duty('probe'));
    await vi.advanceTimersByTimeAsync(1_000);
    clock.every(15_000, duty('list'));
    clock.every(15_000, duty('notes'));
    await vi.advanceTimersByTimeAsync(2_000);
    clock.every(30_000, duty('upcoming'));
    timeouts.mockClear();
    await vi.advanceTimersByTimeAsync(120_000 - 3_000);

    expect(runs.probe).toEqual([10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120].map((s) => s * 1000));
    // Started at 1 s: the first run lands on the grid, no sooner than 15 s later.
    expect(runs.list).toEqual([20, 35, 50, 65, 80, 95, 110].map((s) => s * 1000));
    expect(runs.notes).toEqual(runs.list);
    expect(runs.upcoming).toEqual([35, 65, 95].map((s) => s * 1000));
    // One timer per distinct time: the 12 probe times and the 3 list times
    // between them, for 34 runs.
    const wakes = new Set(Object.values(runs).flat());
    expect(wakes.size).toBe(15);
    expect(timeouts).toHaveBeenCalledTimes(wakes.size);
  });

  it('ends a duty, and starts the grid afresh once no duty is left', async () => {
    const clock = new ViewClock();
    const { runs, duty } = recorder();
    const stopA = clock.every(10_000, duty('a'));
    await vi.advanceTimersByTimeAsync(25_000);
    stopA();
    await vi.advanceTimersByTimeAsync(30_000);
    expect(runs.a).toEqual([10_000, 20_000]);
    expect(vi.getTimerCount()).toBe(0);

    clock.every(15_000, duty('b')); // at 55 s: its own interval, no old grid
    await vi.advanceTimersByTimeAsync(30_000);
    expect(runs.b).toEqual([70_000, 85_000]);
  });

  it('runs the other duties when one throws, and skips one ended in the same wake', async () => {
    const clock = new ViewClock();
    const { runs, duty } = recorder();
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    let stopLast: () => void = () => undefined;
    clock.every(10_000, () => {
      throw new Error('boom');
    });
    clock.every(10_000, () => {
      duty('second')();
      stopLast();
    });
    stopLast = clock.every(10_000, duty('last'));
    await vi.advanceTimersByTimeAsync(20_000);
    expect(runs.second).toEqual([10_000, 20_000]);
    expect(runs.last).toBeUndefined();
    expect(error).toHaveBeenCalledTimes(2);
  });

  it('catches up after a late wake with one run, back on the grid', async () => {
    // The page's timer comes 63 s late (a throttled or stalled page).
    let late = 0;
    const clock = new ViewClock({ monotonic: () => performance.now() + late });
    const runs: number[] = [];
    clock.every(10_000, () => runs.push(performance.now() + late));
    late = 63_000;
    await vi.advanceTimersByTimeAsync(10_000);
    expect(runs).toEqual([73_000]);
    await vi.advanceTimersByTimeAsync(7_000);
    expect(runs).toEqual([73_000, 80_000]);
  });
});

describe('ViewClock and the wall clock', () => {
  const HOUR = 3_600_000;
  beforeEach(() => {
    vi.useFakeTimers(); // Date and performance both: setSystemTime steps the wall clock alone
    vi.setSystemTime(Date.parse('2027-01-04T12:00:00Z'));
  });
  afterEach(() => vi.useRealTimers());

  it('keeps every interval through a 2 h step back and runs no burst after a step forward', async () => {
    const clock = new ViewClock();
    const start = performance.now();
    const runs: Record<string, number[]> = { list: [], probe: [] };
    clock.every(15_000, () => runs.list.push(performance.now() - start));
    clock.every(10_000, () => runs.probe.push(performance.now() - start));
    await vi.advanceTimersByTimeAsync(20_000);
    vi.setSystemTime(Date.now() - 2 * HOUR);
    await vi.advanceTimersByTimeAsync(40_000);
    expect(runs.list).toEqual([15, 30, 45, 60].map((s) => s * 1000));
    expect(runs.probe).toEqual([10, 20, 30, 40, 50, 60].map((s) => s * 1000));

    vi.setSystemTime(Date.now() + 5 * HOUR);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(runs.list).toEqual([15, 30, 45, 60, 75, 90].map((s) => s * 1000));
    expect(runs.probe.slice(6)).toEqual([70, 80, 90].map((s) => s * 1000));
  });

  it('turns a label when the wall clock reaches its instant, on a timer of its own', async () => {
    const clock = new ViewClock();
    const at = Date.now() + 61_500;
    const turned: number[] = [];
    clock.at(at, () => turned.push(Date.now()));
    clock.every(15_000, () => undefined);
    await vi.advanceTimersByTimeAsync(61_000);
    expect(turned).toEqual([]);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(turned).toHaveLength(1);
    expect(turned[0] - at).toBeGreaterThanOrEqual(0);
    expect(turned[0] - at).toBeLessThan(5);
    // One-shot, and a cancelled one never comes.
    const cancel = clock.at(Date.now() + 1_000, () => turned.push(-1));
    cancel();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(turned).toHaveLength(1);
  });

  it.each([
    ['back', -2 * HOUR],
    ['forward', 2 * HOUR],
  ])('reads every label afresh at the first wake after the wall clock was stepped %s', async (_dir, step) => {
    const clock = new ViewClock();
    const turned: string[] = [];
    clock.every(10_000, () => undefined);
    clock.at(Date.now() + 30 * 60_000, () => turned.push('in half an hour'));
    clock.at(Infinity, () => turned.push('never on its own'));
    await vi.advanceTimersByTimeAsync(12_000);
    expect(turned).toEqual([]);
    vi.setSystemTime(Date.now() + step);
    await vi.advanceTimersByTimeAsync(8_000); // the duty's wake at 20 s
    expect(turned.sort()).toEqual(['in half an hour', 'never on its own']);
  });

  it('a label asked for after a step, before any wake, does not hide the step from the others', async () => {
    const clock = new ViewClock();
    const turned: string[] = [];
    clock.at(Date.now() + HOUR, () => turned.push('old'));
    await vi.advanceTimersByTimeAsync(1_000);
    vi.setSystemTime(Date.now() - 2 * HOUR);
    clock.at(Date.now() + HOUR, () => turned.push('new'));
    await vi.advanceTimersByTimeAsync(0);
    expect(turned).toEqual(['old', 'new']);
  });

  it('leaves labels alone while the page is hidden, and reads them all when it shows again', async () => {
    const page = Object.assign(new EventTarget(), { visibilityState: 'hidden' as DocumentVisibilityState });
    const clock = new ViewClock({ visibility: page as unknown as Document });
    const turned: string[] = [];
    clock.at(Date.now() + 1_000, () => turned.push('soon'));
    clock.at(Date.now() + HOUR, () => turned.push('later'));
    expect(vi.getTimerCount()).toBe(0);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(turned).toEqual([]);

    page.visibilityState = 'visible';
    page.dispatchEvent(new Event('visibilitychange'));
    expect(turned).toEqual(['soon', 'later']);
    expect(vi.getTimerCount()).toBe(0);
  });
});
