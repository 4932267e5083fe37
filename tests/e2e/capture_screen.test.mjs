// Displays, the region-selector window and the screen commands, driven from
// the real app's page through WebKitWebDriver.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { Driver, findWindows, waitFor } from './lib/driver.mjs';

let driver;
let session;
let mainHandle;

before(async () => {
  driver = await Driver.start();
  session = await driver.newSession();
  mainHandle = await session.driver.cmd('GET', session.path('/window'));
});

after(async () => {
  await session?.delete();
  await driver?.stop();
});

const handles = () => session.driver.cmd('GET', session.path('/window/handles'));
const switchTo = (handle) => session.driver.cmd('POST', session.path('/window'), { handle });

// Geometry and state of an X window, as the window system has it.
function xWindow(id) {
  const info = execFileSync('xwininfo', ['-id', id], { encoding: 'utf8' });
  const num = (re) => Number(info.match(re)?.[1]);
  const props = execFileSync('xprop', ['-id', id, '_NET_WM_STATE', 'WM_NAME'], { encoding: 'utf8' });
  return {
    x: num(/Absolute upper-left X:\s+(-?\d+)/),
    y: num(/Absolute upper-left Y:\s+(-?\d+)/),
    width: num(/Width:\s+(\d+)/),
    height: num(/Height:\s+(\d+)/),
    mapped: /Map State:\s+IsViewable/.test(info),
    props,
  };
}
const mappedSelectors = () => findWindows('^Select region$').filter((id) => xWindow(id).mapped);

test('list_displays answers the Xvfb screen in logical units', async () => {
  const r = await session.invoke('list_displays');
  assert.equal(r.ok, true, r.error);
  assert.deepEqual(r.value, [
    { index: 0, name: 'screen', x: 0, y: 0, width: 1920, height: 1080, scaleFactor: 1, isPrimary: true },
  ]);
});

test('the region selector opens over the display with the hash, and closes from its own page', async () => {
  const others = await handles(); // main and the hidden dictation HUD
  assert.deepEqual(await session.invoke('close_region_selector'), { ok: true, value: null }, 'no window: null');
  assert.deepEqual(await session.invoke('open_region_selector', { displayIndex: 0 }), { ok: true, value: null });

  const [id] = await waitFor('the selector window to be mapped', () => mappedSelectors().length === 1 && mappedSelectors());
  const win = xWindow(id);
  assert.deepEqual([win.x, win.y, win.width, win.height], [0, 0, 1920, 1080]);
  assert.match(win.props, /_NET_WM_STATE_ABOVE/);
  assert.match(win.props, /_NET_WM_STATE_SKIP_TASKBAR/);

  const selector = await waitFor('the selector web view', async () => (await handles()).find((h) => !others.includes(h)));
  await switchTo(selector);
  await waitFor('the selector page', () => session.exec('return document.readyState === "complete" && !!window.__TALLYFERN__'));
  assert.equal(await session.exec('return location.hash'), '#region-selector?dx=0&dy=0&dw=1920&dh=1080');
  assert.equal(await session.exec('return location.pathname'), '/index.html');

  // A second open only shows and focuses the window that is there.
  await switchTo(mainHandle);
  assert.deepEqual(await session.invoke('open_region_selector', {}), { ok: true, value: null });
  assert.equal((await handles()).length, others.length + 1);
  assert.deepEqual(mappedSelectors(), [id]);

  // The view closes itself once it has reported, as the page does.
  await switchTo(selector);
  await session.execAsync(`
    const done = arguments[0];
    window.__TALLYFERN__.invoke('close_region_selector').then(done, done);
  `).catch(() => {});
  await switchTo(mainHandle);
  await waitFor('the selector to be gone', async () => (await handles()).length === others.length && findWindows('^Select region$').length === 0);
  assert.deepEqual(await session.invoke('close_region_selector'), { ok: true, value: null });
});

test('an unknown display index falls back to the first display', async () => {
  const others = await handles();
  assert.deepEqual(await session.invoke('open_region_selector', { displayIndex: 7 }), { ok: true, value: null });
  const selector = await waitFor('the selector web view', async () => (await handles()).find((h) => !others.includes(h)));
  await switchTo(selector);
  await waitFor('the selector page', () => session.exec('return document.readyState === "complete"'));
  assert.equal(await session.exec('return location.hash'), '#region-selector?dx=0&dy=0&dw=1920&dh=1080');
  await switchTo(mainHandle);
  assert.deepEqual(await session.invoke('close_region_selector'), { ok: true, value: null });
  await waitFor('the selector to be gone', async () => (await handles()).length === others.length);
});

test('screen recording decodes its arguments and answers unsupported', async () => {
  const unsupported = { ok: false, error: "Screen recording isn't supported on Linux yet" };
  assert.deepEqual(
    await session.invoke('start_screen_recording', { mode: 'region', rect: { x: 1, y: 2, width: 3, height: 4 } }),
    unsupported,
  );
  assert.deepEqual(
    await session.invoke('start_screen_recording', { mode: 'region', rect: [1, 2, 3, 4], windowId: 5, showClicks: true }),
    unsupported,
  );
  assert.deepEqual(await session.invoke('start_screen_recording', { mode: 'screen', rect: null }), unsupported);
  assert.deepEqual(await session.invoke('start_screen_recording', { mode: 'region', rect: [1, 2, 3] }), {
    ok: false,
    error: 'invalid args `rect` for command `start_screen_recording`: invalid length 3, expected struct RegionRect with 4 elements',
  });
  assert.deepEqual(await session.invoke('start_screen_recording', { mode: 'region', rect: { y: 2 } }), {
    ok: false,
    error: 'invalid args `rect` for command `start_screen_recording`: missing field `x`',
  });
  assert.deepEqual(await session.invoke('stop_screen_recording'), { ok: false, error: 'Not recording' });
  assert.deepEqual(await session.invoke('get_screen_recording_status'), {
    ok: true,
    value: { is_recording: false, duration_seconds: 0, file_path: null },
  });
});

test('take_screenshot answers an error instead of a path to a file never written', async () => {
  assert.deepEqual(await session.invoke('take_screenshot', { mode: 'screen' }), {
    ok: false,
    error: "Screenshots aren't supported on Linux yet",
  });
  assert.deepEqual(await session.invoke('take_screenshot', {}), {
    ok: false,
    error: 'invalid args `mode` for command `take_screenshot`: command take_screenshot missing required key mode',
  });
});
