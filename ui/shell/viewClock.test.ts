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
    const duty = (name: string) => () => (runs[name] ??= []).push(Date.now());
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

  it('catches up after a sleep with one run, back on the grid', async () => {
    const clock = new ViewClock();
    const { runs, duty } = recorder();
    clock.every(10_000, duty('probe'));
    // The machine sleeps: the clock moves on 73 s while the timer waits.
    vi.setSystemTime(73_000);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(runs.probe).toEqual([83_000]);
    await vi.advanceTimersByTimeAsync(7_000);
    expect(runs.probe).toEqual([83_000, 90_000]);
  });
});
