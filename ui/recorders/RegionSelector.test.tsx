import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act } from 'preact/test-utils';
import { type Mounted, mount as mountView, settle } from '../testing/render';
import { RegionSelector } from './RegionSelector';

// What the view sent: events and commands, in order.
let sent: Array<[string, unknown]>;
let emitFails: boolean;
const emit = async (event: string, payload?: unknown) => {
  sent.push([event, payload ?? null]);
  if (emitFails) throw 'event emit refused';
};
const invoke = async (command: string) => {
  sent.push([command, null]);
  return null;
};

// Every view is unmounted after its test, so no window listener lingers.
let mounted: Mounted[] = [];
const mount = (node: Parameters<typeof mountView>[0]) => {
  const m = mountView(node);
  mounted.push(m);
  return m;
};

beforeEach(() => {
  sent = [];
  emitFails = false;
  window.location.hash = '';
});
afterEach(() => {
  for (const m of mounted.splice(0)) {
    if (m.root.isConnected) m.unmount();
  }
  vi.restoreAllMocks();
  document.body.innerHTML = '';
  document.body.style.background = '';
  document.documentElement.style.background = '';
});

const layer = (root: HTMLElement) => root.querySelector<HTMLElement>('.region-selector')!;

async function mouse(target: HTMLElement, type: 'mousedown' | 'mousemove' | 'mouseup', x: number, y: number) {
  await act(async () => {
    target.dispatchEvent(new MouseEvent(type, { bubbles: true, clientX: x, clientY: y, button: 0 }));
  });
}

async function drag(root: HTMLElement, from: [number, number], to: [number, number]) {
  const l = layer(root);
  await mouse(l, 'mousedown', ...from);
  await mouse(l, 'mousemove', (from[0] + to[0]) / 2, (from[1] + to[1]) / 2);
  await mouse(l, 'mousemove', ...to);
  await mouse(l, 'mouseup', ...to);
  await settle();
}

async function key(k: string) {
  const e = new KeyboardEvent('keydown', { key: k, cancelable: true });
  await act(async () => {
    window.dispatchEvent(e);
  });
  await settle();
  return e;
}

describe('region selector view', () => {
  it('a drag on a display at (1920, 0) sends the rectangle in desktop coordinates, then closes', async () => {
    const v = mount(<RegionSelector area={{ dx: 1920, dy: 0, dw: 1920, dh: 1080 }} emit={emit} invoke={invoke} />);
    expect(v.text()).toContain('Click and drag to select a region to record');
    expect(document.body.style.background).toBe('transparent');
    await drag(v.root, [100, 50], [400, 250]);
    expect(sent).toEqual([
      ['region-selector://result', { x: 2020, y: 50, width: 300, height: 200 }],
      ['close_region_selector', null],
    ]);
    v.unmount();
    expect(document.body.style.background).toBe('');
  });

  it('a drag from lower right to upper left on a display left of the primary gives negative x', async () => {
    const v = mount(<RegionSelector area={{ dx: -1280, dy: 0, dw: 1280, dh: 1024 }} emit={emit} invoke={invoke} />);
    await drag(v.root, [400, 250], [100, 50]);
    expect(sent[0]).toEqual(['region-selector://result', { x: -1180, y: 50, width: 300, height: 200 }]);
  });

  it('fractional pointer positions are sent as whole pixels', async () => {
    const v = mount(<RegionSelector area={{ dx: 960, dy: 0, dw: 960, dh: 1080 }} emit={emit} invoke={invoke} />);
    await drag(v.root, [10.4, 20.6], [110.6, 71.1]);
    expect(sent[0]).toEqual(['region-selector://result', { x: 970, y: 21, width: 101, height: 50 }]);
  });

  it('a selection under 20 x 20 sends nothing on release or Enter and stays drawn; a new drag may follow', async () => {
    const v = mount(<RegionSelector area={{ dx: 0, dy: 0, dw: 800, dh: 600 }} emit={emit} invoke={invoke} />);
    await drag(v.root, [10, 10], [29, 310]);
    expect(sent).toEqual([]);
    expect(layer(v.root).dataset.selection).toBe('10,10,19,300');
    expect(v.root.querySelector('.region-label')!.textContent).toBe('19 × 300');
    expect(v.text()).toContain('Release to start recording, or Enter to confirm');
    // Enter's default is taken for any drawn selection, though nothing is sent.
    const enter = await key('Enter');
    expect(enter.defaultPrevented).toBe(true);
    expect(sent).toEqual([]);
    await drag(v.root, [10, 10], [30, 30]);
    expect(sent).toEqual([
      ['region-selector://result', { x: 10, y: 10, width: 20, height: 20 }],
      ['close_region_selector', null],
    ]);
  });

  it('a click without movement draws nothing, hides the hint and shows the bar', async () => {
    const v = mount(<RegionSelector area={{ dx: 0, dy: 0, dw: 800, dh: 600 }} emit={emit} invoke={invoke} />);
    await drag(v.root, [50, 50], [50, 50]);
    expect(sent).toEqual([]);
    expect(v.root.querySelector('.region-rect')).toBeNull();
    expect(v.root.querySelector('.region-hint')).toBeNull();
    expect(v.text()).toContain('Cancel (Esc)');
  });

  it('Escape at any time sends the cancel and closes; so does the bar\'s button', async () => {
    const v = mount(<RegionSelector area={{ dx: 0, dy: 0, dw: 800, dh: 600 }} emit={emit} invoke={invoke} />);
    const esc = await key('Escape');
    expect(esc.defaultPrevented).toBe(true);
    expect(sent).toEqual([
      ['region-selector://cancelled', null],
      ['close_region_selector', null],
    ]);
    sent = [];
    await drag(v.root, [50, 50], [55, 55]);
    await v.click('Cancel (Esc)');
    expect(sent).toEqual([
      ['region-selector://cancelled', null],
      ['close_region_selector', null],
    ]);
  });

  it('a drag released over the bottom bar ends there like any other release', async () => {
    const v = mount(<RegionSelector area={{ dx: 0, dy: 0, dw: 800, dh: 600 }} emit={emit} invoke={invoke} />);
    const l = layer(v.root);
    await mouse(l, 'mousedown', 100, 100);
    await mouse(l, 'mousemove', 400, 540);
    const bar = v.root.querySelector<HTMLElement>('.region-bar')!;
    await mouse(bar, 'mouseup', 400, 545);
    await settle();
    expect(l.dataset.phase).toBe('held');
    expect(sent).toEqual([
      ['region-selector://result', { x: 100, y: 100, width: 300, height: 445 }],
      ['close_region_selector', null],
    ]);
    // The rectangle no longer follows the pointer.
    await mouse(l, 'mousemove', 600, 300);
    expect(l.dataset.selection).toBe('100,100,300,445');
  });

  it('a press on the bottom bar starts no new selection', async () => {
    const v = mount(<RegionSelector area={{ dx: 0, dy: 0, dw: 800, dh: 600 }} emit={emit} invoke={invoke} />);
    await drag(v.root, [10, 10], [15, 300]);
    const bar = v.root.querySelector<HTMLElement>('.region-bar')!;
    await mouse(bar, 'mousedown', 400, 540);
    await mouse(bar, 'mouseup', 400, 540);
    await settle();
    expect(layer(v.root).dataset.phase).toBe('held');
    expect(layer(v.root).dataset.selection).toBe('10,10,5,290');
    expect(sent).toEqual([]);
  });

  it('Enter confirms a drawn selection that is big enough', async () => {
    const v = mount(<RegionSelector area={{ dx: 0, dy: 0, dw: 800, dh: 600 }} emit={emit} invoke={invoke} />);
    const l = layer(v.root);
    await mouse(l, 'mousedown', 100, 100);
    await mouse(l, 'mousemove', 300, 200);
    const enter = await key('Enter');
    expect(enter.defaultPrevented).toBe(true);
    expect(sent[0]).toEqual(['region-selector://result', { x: 100, y: 100, width: 200, height: 100 }]);
  });

  it('an emit that fails is logged and the window is still asked to close', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    emitFails = true;
    const v = mount(<RegionSelector area={{ dx: 0, dy: 0, dw: 800, dh: 600 }} emit={emit} invoke={invoke} />);
    await drag(v.root, [0, 0], [100, 100]);
    expect(sent.map(([e]) => e)).toEqual(['region-selector://result', 'close_region_selector']);
    expect(log).toHaveBeenCalledWith('[RegionSelector] failed to emit result:', 'event emit refused');
  });

  it('moved to another display, the view takes the new offsets and starts afresh', async () => {
    const v = mount(<RegionSelector area={{ dx: 0, dy: 0, dw: 960, dh: 1080 }} emit={emit} invoke={invoke} />);
    const l = layer(v.root);
    await mouse(l, 'mousedown', 100, 100);
    await mouse(l, 'mousemove', 120, 110);
    await act(async () => {
      window.location.hash = '#region-selector?dx=960&dy=0&dw=960&dh=1080';
      window.dispatchEvent(new HashChangeEvent('hashchange'));
    });
    await settle();
    expect(l.dataset.area).toBe('960,0,960,1080');
    expect(l.dataset.phase).toBe('waiting');
    expect(l.dataset.selection).toBe('');
    await drag(v.root, [100, 50], [400, 250]);
    expect(sent[0]).toEqual(['region-selector://result', { x: 1060, y: 50, width: 300, height: 200 }]);
  });
});
