import { describe, expect, it } from 'vitest';
import { chooseView, regionArea } from './view';

describe('view choice', () => {
  it.each([
    ['', 'main'],
    ['#', 'main'],
    ['#home', 'main'],
    ['#dictate-hud', 'dictate-hud'],
    ['#dictate-hud?x=1', 'dictate-hud'],
    ['#region-selector?dx=1920&dy=0&dw=1280&dh=800', 'region-selector'],
    ['#region-selector', 'region-selector'],
    ['#Region-Selector', 'main'],
    ['#dictate-hudx', 'main'],
  ])('%j shows %s', (hash, view) => {
    expect(chooseView(hash)).toBe(view);
  });

  it('reads the display area of the region selector, defaulting to the window', () => {
    const inner = { width: 1024, height: 768 };
    expect(regionArea('#region-selector?dx=1920&dy=0&dw=1280&dh=800', inner)).toEqual({ dx: 1920, dy: 0, dw: 1280, dh: 800 });
    expect(regionArea('#region-selector', inner)).toEqual({ dx: 0, dy: 0, dw: 1024, dh: 768 });
    expect(regionArea('#region-selector?dx=-1280&dw=abc', inner)).toEqual({ dx: -1280, dy: 0, dw: 1024, dh: 768 });
    expect(regionArea('#region-selector?dx=+5&dy=&dw=1280px&dh=800', inner)).toEqual({ dx: 5, dy: 0, dw: 1280, dh: 800 });
  });

  it('reads the query only up to a second "?"', () => {
    const inner = { width: 1024, height: 768 };
    expect(regionArea('#region-selector?dx=1920&dy=40?dw=1280&dh=800', inner)).toEqual({ dx: 1920, dy: 40, dw: 1024, dh: 768 });
    expect(regionArea('#region-selector??dx=1920', inner)).toEqual({ dx: 0, dy: 0, dw: 1024, dh: 768 });
  });
});
