import { afterEach, describe, expect, it, vi } from 'vitest';
import { ApiError } from '../api/ApiClient';
import { Countdown } from './countdown';
import { METER_BARS, barColour, barHeight, emptyLevels, pushLevel } from './meter';
import { MUTED_AFTER_MS, MutedWatch } from './mutedWatch';
import { NO_SELECTION, bigEnough, confirm, move, press, regionResult, release, spanRect } from './region';
import { displayName, displaySize, displayTile, videoContentType, type DisplayInfo } from './screenRecorder';
import { commandErrorText, formatElapsed, uploadFailureText } from './text';

afterEach(() => {
  vi.useRealTimers();
});

describe('level meter', () => {
  it.each([
    [0, 3],
    [0.001, 3],
    [0.005, 3],
    [0.01, 4.48],
    [0.05, 22.4],
    [0.1, 44.8],
    [0.125, 56],
    [0.2, 56],
    [1, 56],
    [-0.3, 3],
    [Number.NaN, 3],
    [Number.POSITIVE_INFINITY, 3],
  ])('a level of %s draws a bar %s px tall', (level, px) => {
    expect(barHeight(level)).toBeCloseTo(px, 6);
  });

  it.each([
    // bar, of bars, paused, colour
    [0, 40, false, 'rgba(183, 16, 42, 0.3)'],
    [10, 40, false, 'rgba(183, 16, 42, 0.475)'],
    [20, 40, false, 'rgba(183, 16, 42, 0.65)'],
    [35, 40, false, 'rgba(183, 16, 42, 0.9125)'],
    [36, 40, false, 'var(--primary)'],
    [39, 40, false, 'var(--primary)'],
    [0, 40, true, 'var(--text-muted)'],
    [39, 40, true, 'var(--text-muted)'],
  ])('bar %s of %s (paused %s) is %s', (i, count, paused, colour) => {
    expect(barColour(i, count, paused)).toBe(colour);
  });

  it('keeps the last 40 levels, oldest first, starting from silence', () => {
    let h = emptyLevels();
    expect(h).toEqual(new Array(METER_BARS).fill(0));
    for (let i = 1; i <= 45; i++) h = pushLevel(h, i / 100);
    expect(h).toHaveLength(40);
    expect(h[0]).toBeCloseTo(0.06);
    expect(h[39]).toBeCloseTo(0.45);
    expect(pushLevel(h, Number.NaN).at(-1)).toBe(0);
  });
});

describe('elapsed time as text', () => {
  it.each([
    [0, '0:00'],
    [7, '0:07'],
    [7.99, '0:07'],
    [59.999, '0:59'],
    [60, '1:00'],
    [750, '12:30'],
    [3600, '60:00'],
    [4502.4, '75:02'],
    [-3, '0:00'],
    [Number.NaN, '0:00'],
  ])('%s s reads %s', (s, text) => {
    expect(formatElapsed(s)).toBe(text);
  });
});

describe('muted-microphone check', () => {
  // Levels polled every 100 ms from t = 0; `at` is where the dialog shows.
  it.each([
    ['silence throughout', () => 0, 2500],
    ['a hiss below the threshold', () => 0.009, 2500],
    ['silence, then sound after the deadline', (t: number) => (t > 2600 ? 0.5 : 0), 2500],
    ['one loud poll at the start', (t: number) => (t === 300 ? 0.02 : 0), null],
    ['sound exactly at the threshold', () => 0.01, null],
    ['sound just before the deadline', (t: number) => (t === 2400 ? 0.3 : 0), null],
  ])('%s', (_name, levelAt, at) => {
    const w = new MutedWatch();
    w.begin(0);
    const shownAt: number[] = [];
    for (let t = 0; t <= 6000; t += 100) if (w.observe(levelAt(t), t)) shownAt.push(t);
    expect(shownAt).toEqual(at === null ? [] : [at]);
  });

  it('after a dismissal it stays quiet for the rest of the recording; a new attempt starts afresh', () => {
    const w = new MutedWatch();
    w.begin(1000);
    expect(w.observe(0, 1000 + MUTED_AFTER_MS - 1)).toBe(false);
    expect(w.observe(0, 1000 + MUTED_AFTER_MS)).toBe(true);
    w.dismiss();
    expect(w.observe(0, 20000)).toBe(false);
    w.begin(30000);
    expect(w.observe(0, 32500)).toBe(true);
  });

  it('a start that failed is forgotten', () => {
    const w = new MutedWatch();
    w.begin(0);
    w.forget();
    expect(w.observe(0, 5000)).toBe(false);
  });
});

describe('region selection', () => {
  it.each([
    ['down-right', { x: 100, y: 50 }, { x: 400, y: 250 }],
    ['up-left', { x: 400, y: 250 }, { x: 100, y: 50 }],
    ['down-left', { x: 400, y: 50 }, { x: 100, y: 250 }],
    ['up-right', { x: 100, y: 250 }, { x: 400, y: 50 }],
  ])('a drag %s spans the same rectangle', (_dir, a, b) => {
    expect(spanRect(a, b)).toEqual({ x: 100, y: 50, width: 300, height: 200 });
  });

  it.each([
    [{ x: 0, y: 0, width: 20, height: 20 }, true],
    [{ x: 0, y: 0, width: 19, height: 300 }, false],
    [{ x: 0, y: 0, width: 300, height: 19.9 }, false],
    [{ x: 0, y: 0, width: 0, height: 0 }, false],
  ])('%o big enough: %s', (r, ok) => {
    expect(bigEnough(r)).toBe(ok);
  });

  it.each([
    ['a display at the origin', { x: 100, y: 50, width: 300, height: 200 }, { dx: 0, dy: 0 }, { x: 100, y: 50, width: 300, height: 200 }],
    ['a display right of the primary', { x: 100, y: 50, width: 300, height: 200 }, { dx: 1920, dy: 0 }, { x: 2020, y: 50, width: 300, height: 200 }],
    ['a display left of the primary', { x: 10, y: 5, width: 40, height: 30 }, { dx: -1280, dy: 0 }, { x: -1270, y: 5, width: 40, height: 30 }],
    ['fractions, rounded by the edges', { x: 10.4, y: 20.6, width: 100.2, height: 50.5 }, { dx: 960, dy: 0 }, { x: 970, y: 21, width: 101, height: 50 }],
    ['half pixels round up, on negative offsets too', { x: 0.5, y: 0.5, width: 20, height: 20 }, { dx: 0, dy: -1080 }, { x: 1, y: -1079, width: 20, height: 20 }],
  ])('%s', (_name, sel, area, result) => {
    const r = regionResult(sel, area);
    expect(r).toEqual(result);
    for (const v of Object.values(r)) expect(Number.isInteger(v)).toBe(true);
  });

  it('press, move and release: only a big enough drag is submitted', () => {
    let s = press({ x: 400, y: 250 });
    expect(s.phase).toBe('dragging');
    expect(s.selection).toEqual({ x: 400, y: 250, width: 0, height: 0 });
    s = move(s, { x: 100, y: 50 });
    expect(s.selection).toEqual({ x: 100, y: 50, width: 300, height: 200 });
    const done = release(s, { x: 110, y: 60 });
    expect(done.state.phase).toBe('held');
    expect(done.submit).toEqual({ x: 110, y: 60, width: 290, height: 190 });

    const small = release(press({ x: 10, y: 10 }), { x: 29, y: 310 });
    expect(small.submit).toBeNull();
    expect(small.state.selection).toEqual({ x: 10, y: 10, width: 19, height: 300 });
    // Enter takes the key for a drawn selection but sends only a big enough one.
    expect(confirm(small.state)).toEqual({ consumed: true, submit: null });

    const exact = release(press({ x: 10, y: 10 }), { x: 30, y: 30 });
    expect(exact.submit).toEqual({ x: 10, y: 10, width: 20, height: 20 });
    expect(confirm(exact.state)).toEqual({ consumed: true, submit: { x: 10, y: 10, width: 20, height: 20 } });

    const click = release(press({ x: 5, y: 5 }), { x: 5, y: 5 });
    expect(click.submit).toBeNull();
    expect(click.state.phase).toBe('held');
    expect(confirm(click.state)).toEqual({ consumed: false, submit: null });
    // Moving without a press draws nothing.
    expect(move(NO_SELECTION, { x: 50, y: 50 })).toBe(NO_SELECTION);
    expect(release(NO_SELECTION, { x: 50, y: 50 }).submit).toBeNull();
  });
});

describe('countdown', () => {
  it('counts 3, 2, 1, GO and completes 2.4 s after it began, once', async () => {
    vi.useFakeTimers();
    const done = vi.fn();
    const cancelled = vi.fn();
    const ticks: number[] = [];
    const c = new Countdown(done, cancelled, (n) => ticks.push(n));
    c.start();
    expect(c.count).toBe(3);
    await vi.advanceTimersByTimeAsync(2399);
    expect(done).not.toHaveBeenCalled();
    expect(ticks).toEqual([2, 1]);
    await vi.advanceTimersByTimeAsync(1);
    expect(ticks).toEqual([2, 1, 0]);
    expect(done).toHaveBeenCalledOnce();
    c.complete();
    c.cancel();
    await vi.advanceTimersByTimeAsync(5000);
    expect(done).toHaveBeenCalledOnce();
    expect(cancelled).not.toHaveBeenCalled();
  });

  it('a click completes at once; Escape cancels and nothing completes afterwards', async () => {
    vi.useFakeTimers();
    const done = vi.fn();
    const cancelled = vi.fn();
    const a = new Countdown(done, cancelled);
    a.start();
    await vi.advanceTimersByTimeAsync(500);
    a.complete();
    expect(done).toHaveBeenCalledOnce();

    const done2 = vi.fn();
    const b = new Countdown(done2, cancelled);
    b.start();
    b.cancel();
    b.complete();
    await vi.advanceTimersByTimeAsync(5000);
    expect(done2).not.toHaveBeenCalled();
    expect(cancelled).toHaveBeenCalledOnce();
  });
});

describe('screen recorder texts', () => {
  const display = (over: Partial<DisplayInfo>): DisplayInfo => ({
    index: 0,
    name: 'Display 1',
    x: 0,
    y: 0,
    width: 1920,
    height: 1080,
    scaleFactor: 1,
    isPrimary: false,
    ...over,
  });

  it.each([
    [display({ scaleFactor: 2, isPrimary: true, name: 'eDP-1' }), 'eDP-1 (primary)', '1920 × 1080 @2x', 32],
    [display({ scaleFactor: 1 }), 'Display 1', '1920 × 1080', 32],
    [display({ width: 1080, height: 1920, scaleFactor: 1.5 }), 'Display 1', '1080 × 1920 @1.5x', 100],
    [display({ width: 3440, height: 1440 }), 'Display 1', '3440 × 1440', 32],
    [display({ width: 0, height: 0 }), 'Display 1', '0 × 0', 32],
  ])('%o is listed as %s, %s, with a tile 56 x %s', (d, name, size, tileHeight) => {
    expect(displayName(d)).toBe(name);
    expect(displaySize(d)).toBe(size);
    expect(displayTile(d)).toEqual({ width: 56, height: tileHeight });
  });

  it.each([
    ['/data/screen_recording_1.mp4', 'video/mp4'],
    ['/data/SCREEN.MP4', 'video/mp4'],
    ['/data/screen_recording_1.mov', 'video/quicktime'],
    ['/data/clip.mp4.part', 'video/quicktime'],
  ])('%s is uploaded as %s', (path, type) => {
    expect(videoContentType(path)).toBe(type);
  });
});

describe('failure texts', () => {
  it.each([
    ['a command error string', 'file does not exist: /x.wav', 'Upload failed: file does not exist: /x.wav'],
    ['a PUT refused', new Error('Upload failed: 403'), 'Upload failed: Error: Upload failed: 403'],
    ['a lost connection', new Error('Network error'), 'Upload failed: Error: Network error'],
    ['a service error', new ApiError('Quota exceeded', 402, {}), 'Upload failed: Error: Quota exceeded'],
    ['a web view failure', new TypeError('Load failed'), 'Upload failed: TypeError: Load failed'],
  ])('%s', (_name, e, text) => {
    expect(uploadFailureText(e)).toBe(text);
  });

  it('a command error is shown unchanged', () => {
    expect(commandErrorText('Already recording')).toBe('Already recording');
    expect(commandErrorText(new Error('native bridge unavailable'))).toBe('native bridge unavailable');
  });
});
