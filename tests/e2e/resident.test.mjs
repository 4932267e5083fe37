// The resident app end to end: tray, hidden HUD, hide on close, the dictation
// hotkey, single instance and deep links, and the plug-ins the page reaches.
// The desktop's tray watcher and notification server are loopback fakes on
// the private session bus; the browser is a recorder registered for https.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync, execFileSync } from 'node:child_process';
import { createInterface } from 'node:readline';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { APP, Driver, findWindows, windowInfo, waitFor, appPids } from './lib/driver.mjs';

const FAKES = path.join(process.env.TF_BUILD_DIR, 'tests', 'desktop_fakes');
const ROOT = process.env.TF_DESKTOP_ROOT;
const DATA_HOME = process.env.XDG_DATA_HOME;
const CONFIG_HOME = process.env.XDG_CONFIG_HOME;
const APP_DATA = path.join(DATA_HOME, 'org.tallyfern.desktop');
const OPENED = path.join(ROOT, 'opened-urls.log');


let driver;
let session;
let services;

// A helper program that prints JSON lines; resolves once it says it is ready.
async function startFake(mode) {
  const proc = spawn(FAKES, [mode], { stdio: ['pipe', 'pipe', 'inherit'] });
  const helper = { proc, lines: [] };
  const ready = new Promise((resolve, reject) => {
    proc.once('exit', (code) => reject(new Error(`desktop_fakes ${mode} exited with ${code}`)));
    createInterface({ input: proc.stdout }).on('line', (line) => {
      const msg = JSON.parse(line);
      if (msg.ready) resolve();
      else helper.lines.push(msg);
    });
  });
  await ready;
  return helper;
}

function stopFake(helper) {
  if (!helper || helper.proc.exitCode !== null) return Promise.resolve();
  helper.proc.stdin.end();
  return new Promise((resolve) => helper.proc.once('exit', resolve));
}

// Stands in for the desktop's browser: records each URL it is asked to open.
function registerRecordingBrowser() {
  const recorder = path.join(ROOT, 'record-url');
  fs.writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${OPENED}'\n`, { mode: 0o755 });
  fs.mkdirSync(path.join(DATA_HOME, 'applications'), { recursive: true });
  fs.writeFileSync(
    path.join(DATA_HOME, 'applications', 'tf-test-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Test browser\nExec=${recorder} %u\n` +
      'MimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n',
  );
  fs.mkdirSync(CONFIG_HOME, { recursive: true });
  fs.writeFileSync(
    path.join(CONFIG_HOME, 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/https=tf-test-browser.desktop\nx-scheme-handler/http=tf-test-browser.desktop\n',
  );
}

function openedUrls() {
  return fs.existsSync(OPENED) ? fs.readFileSync(OPENED, 'utf8').split('\n').filter(Boolean) : [];
}

// The process that holds the app's single-instance name on the session bus.
function singleInstanceOwner() {
  const out = execFileSync('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path',
    '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.GetConnectionUnixProcessID',
    'org.tallyfern.desktop.SingleInstance'], { encoding: 'utf8' });
  return Number(out.match(/\(uint32 (\d+),\)/)?.[1]);
}

const mainWindow = () => findWindows('^Tally Fern AI$').find((w) => windowInfo(w).mapped);
const registrations = () => services.lines.filter((l) => l.call === 'RegisterStatusNotifierItem');

// Collects the payloads of `event` in the page, in window.__got[event].
async function collect(event) {
  await session.execAsync(
    `const [event, done] = arguments;
     window.__got = window.__got || {};
     window.__got[event] = [];
     window.__TALLYFERN__.listen(event, (e) => window.__got[event].push(e.payload)).then(() => done(true));`,
    [event],
  );
}
const collected = (event) => session.exec('return window.__got[arguments[0]]', [event]);

function launchAgain(args) {
  return spawnSync(APP, args, { env: { ...process.env, ASAN_OPTIONS: 'detect_leaks=0' }, encoding: 'utf8', timeout: 30000 });
}

async function killApp() {
  for (const pid of appPids()) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {}
  }
  await waitFor('the app to end', () => appPids().length === 0);
}

before(async () => {
  // The desktop itself lives under /tmp; the app's temporary directory must
  // not hold the files that lie outside its scope.
  process.env.TMPDIR = path.join(ROOT, 'tmp');
  fs.mkdirSync(process.env.TMPDIR, { recursive: true });
  registerRecordingBrowser();
  services = await startFake('services');
  driver = await Driver.start({ captureStderr: true });
  session = await driver.newSession();
});

after(async () => {
  await session?.delete().catch(() => {});
  await driver?.stop();
  await killApp().catch(() => {});
  await stopFake(services);
});

test('after start: main shown, HUD hidden, tray registered, hotkey grabbed, scheme registered', async () => {
  const id = await waitFor('the main window', mainWindow);
  assert.equal(windowInfo(id).width, 480);

  const huds = findWindows('^Dictate$');
  assert.equal(huds.length, 1, 'one dictate-hud window');
  assert.deepEqual(windowInfo(huds[0]), { width: 340, height: 84, mapped: false });

  await waitFor('the tray registration', () => registrations().length === 1);
  assert.match(registrations()[0].service, /main_tray/);

  await waitFor('the hotkey line', () => driver.stderrLines(/^\[dictate\] global hotkey/).length);
  assert.deepEqual(driver.stderrLines(/^\[dictate\] global hotkey/), [
    '[dictate] global hotkey registered: Ctrl+Shift+Space',
  ]);

  const handler = execFileSync('gio', ['mime', 'x-scheme-handler/tallyfern'], { encoding: 'utf8' });
  assert.match(handler, /Default application for .x-scheme-handler\/tallyfern.: org\.tallyfern\.desktop-url-handler\.desktop/);
  const entry = fs.readFileSync(path.join(DATA_HOME, 'applications', 'org.tallyfern.desktop-url-handler.desktop'), 'utf8');
  assert.ok(entry.includes(`Exec="${APP}" %u`), entry);
  // The test browser's association survives the registration.
  assert.match(fs.readFileSync(path.join(CONFIG_HOME, 'mimeapps.list'), 'utf8'), /x-scheme-handler\/https=tf-test-browser\.desktop/);
});

test('the tooltip loop rests while nothing records and names a recording within a second of its start', async () => {
  const tray = async () => (await session.invoke('plugin:test|tray')).value;
  // The first pass comes a second after setup; from then on the loop rests.
  const idle = await waitFor('the first pass', async () => {
    const t = await tray();
    return t.updates >= 1 ? t : null;
  });
  assert.equal(idle.tooltip, 'Tally Fern AI');
  await sleep(2500);
  assert.equal((await tray()).updates, idle.updates, 'no pass while nothing records');

  const started = await session.invoke('start_audio_recording');
  assert.equal(started.ok, true, started.error);
  const asked = Date.now();
  try {
    const shown = await waitFor('the recording in the tooltip', async () => {
      const t = await tray();
      return t.tooltip.startsWith('\u25CF Mic recording \u00B7 ') ? t : null;
    }, { interval: 50 });
    // From asking to seeing: a loaded machine may stretch the round trips.
    assert.ok(Date.now() - asked < 1500, `named after ${Date.now() - asked} ms`);
    assert.match(shown.tooltip, /^\u25CF Mic recording \u00B7 00:0\d$/);
    await sleep(2500);
    const later = await tray();
    assert.ok(later.updates - shown.updates >= 2, `${later.updates - shown.updates} passes in 2.5 s of recording`);
  } finally {
    await session.invoke('stop_audio_recording');
  }
  const rested = await waitFor('the idle tooltip again', async () => {
    const t = await tray();
    return t.tooltip === 'Tally Fern AI' ? t : null;
  });
  await sleep(2500);
  assert.equal((await tray()).updates, rested.updates, 'at rest again after the recording');
});

test('Ctrl+Shift+Space emits one dictate://toggle per press, also when held', async () => {
  await collect('dictate://toggle');
  execFileSync('xdotool', ['key', 'ctrl+shift+space']);
  await waitFor('the toggle', async () => (await collected('dictate://toggle')).length >= 1);
  await sleep(300);
  assert.deepEqual(await collected('dictate://toggle'), [null]);

  // Held past the auto-repeat delay: still one press.
  execFileSync('xdotool', ['keydown', 'ctrl+shift+space']);
  await sleep(1200);
  execFileSync('xdotool', ['keyup', 'ctrl+shift+space']);
  await waitFor('the second toggle', async () => (await collected('dictate://toggle')).length >= 2);
  await sleep(300);
  assert.deepEqual(await collected('dictate://toggle'), [null, null]);
  assert.equal(driver.stderrLines(/^\[dictate\] hotkey event state=Pressed$/).length, 2);
  assert.equal(driver.stderrLines(/^\[dictate\] hotkey event state=Released$/).length, 2);
  assert.equal(driver.stderrLines(/^\[dictate\] emitting dictate:\/\/toggle$/).length, 2);

  // Ctrl+Space alone is not the hotkey.
  execFileSync('xdotool', ['key', 'ctrl+space']);
  await sleep(300);
  assert.equal((await collected('dictate://toggle')).length, 2);
});

test('a notification from the page reaches the notification server', async () => {
  assert.deepEqual(await session.invoke('plugin:notification|is_permission_granted'), { ok: true, value: true });
  assert.deepEqual(await session.invoke('plugin:notification|request_permission'), { ok: true, value: 'granted' });
  assert.deepEqual(
    await session.invoke('plugin:notification|notify', {
      options: { title: 'Your notes are ready', body: 'Weekly sync', actionTypeId: 'recording-check' },
    }),
    { ok: true, value: null },
  );
  const notes = () => services.lines.filter((l) => l.call === 'Notify');
  await waitFor('the notification', () => notes().length === 1);
  assert.deepEqual(notes()[0], {
    call: 'Notify', app_name: 'Tally Fern AI', summary: 'Your notes are ready', body: 'Weekly sync', actions: [],
  });
  assert.deepEqual(await session.invoke('plugin:notification|register_action_types', { types: [] }), {
    ok: false,
    error: 'Command plugin:notification|register_action_types not found',
  });
});

test('shell open hands allowed URLs to the desktop and refuses the rest', async () => {
  const url = 'https://app.example.test/login?source=desktop';
  assert.deepEqual(await session.invoke('plugin:shell|open', { path: url }), { ok: true, value: null });
  await waitFor('the browser to be asked', () => openedUrls().includes(url));
  for (const refused of ['file:///etc/passwd', 'javascript:alert(1)', 'tallyfern://auth?token=x', 'see https://example.com']) {
    const r = await session.invoke('plugin:shell|open', { path: refused });
    assert.equal(r.ok, false, refused);
    assert.match(r.error, /not allowed to be opened/);
  }
  const named = await session.invoke('plugin:shell|open', { path: url, with: 'sh' });
  assert.equal(named.ok, false);
  await sleep(300);
  assert.deepEqual(openedUrls(), [url]);
});

test('fs reads inside the data and temporary directories only', async () => {
  fs.mkdirSync(APP_DATA, { recursive: true });
  const wav = path.join(APP_DATA, 'recording_probe.wav');
  fs.writeFileSync(wav, Buffer.from([0x52, 0x49, 0x46, 0x46, 0, 255, 7]));
  const tmpFile = path.join(os.tmpdir(), `tf-fs-probe-${process.pid}.txt`);
  fs.writeFileSync(tmpFile, 'temp text');
  const secret = path.join(DATA_HOME, 'secret.txt');
  fs.writeFileSync(secret, 'secret');
  const link = path.join(os.tmpdir(), `tf-fs-link-${process.pid}`);
  fs.rmSync(link, { force: true });
  fs.symlinkSync(secret, link);
  try {
    const bytes = await session.execAsync(
      `const [p, done] = arguments;
       window.__TALLYFERN__.invoke('plugin:fs|read_file', { path: p }).then(
         (v) => done({ typed: v instanceof Uint8Array, bytes: Array.from(v) }), (e) => done({ error: e }));`,
      [wav],
    );
    assert.deepEqual(bytes, { typed: true, bytes: [0x52, 0x49, 0x46, 0x46, 0, 255, 7] });
    assert.deepEqual(await session.invoke('plugin:fs|read_text_file', { path: tmpFile }), { ok: true, value: 'temp text' });
    assert.deepEqual(await session.invoke('plugin:fs|exists', { path: wav }), { ok: true, value: true });
    assert.deepEqual(
      await session.invoke('plugin:fs|read_text_file', { path: path.basename(tmpFile), options: { baseDir: 'Temp' } }),
      { ok: true, value: 'temp text' },
    );

    for (const outside of [path.join(APP_DATA, '..', 'secret.txt'), link, '/etc/passwd', secret]) {
      assert.deepEqual(await session.invoke('plugin:fs|read_file', { path: outside }), {
        ok: false,
        error: `path not allowed by the file-system scope: ${outside}`,
      });
    }
    for (const key of ['plugin:fs|write_file', 'plugin:fs|remove', 'plugin:global-shortcut|register', 'plugin:window|minimize']) {
      assert.deepEqual(await session.invoke(key, { path: wav }), { ok: false, error: `Command ${key} not allowed by ACL` });
    }
    assert.ok(fs.existsSync(wav));

    // Arguments of an unexpected type get an answer, and the app lives on.
    const made = path.join(APP_DATA, 'made-by-page');
    assert.deepEqual(await session.invoke('plugin:fs|mkdir', { path: made, options: { recursive: null } }), {
      ok: true,
      value: null,
    });
    assert.ok(fs.statSync(made).isDirectory());
    const raw = await session.execAsync(
      `const [p, done] = arguments;
       window.webkit.messageHandlers.tallyfern
         .postMessage({ command: 'plugin:fs|exists', bytes: 'yes', args: JSON.stringify({ path: p }) })
         .then((reply) => done({ reply: JSON.parse(reply) }), (error) => done({ error: String(error) }));`,
      [wav],
    );
    assert.deepEqual(raw, { reply: { ok: true, value: true } });
    assert.deepEqual(await session.invoke('plugin:fs|exists', { path: wav }), { ok: true, value: true });
  } finally {
    fs.rmSync(tmpFile, { force: true });
    fs.rmSync(link, { force: true });
  }
});

test('clipboard text, launch at login and window placement', async () => {
  const text = 'https://share.example.test/r/42 ✓';
  assert.deepEqual(await session.invoke('plugin:clipboard-manager|write_text', { text }), { ok: true, value: null });
  const read = JSON.parse(execFileSync(FAKES, ['clipboard'], { encoding: 'utf8' }));
  assert.equal(read.text, text);

  const entry = path.join(CONFIG_HOME, 'autostart', 'org.tallyfern.desktop.desktop');
  assert.deepEqual(await session.invoke('plugin:autostart|is_enabled'), { ok: true, value: false });
  assert.deepEqual(await session.invoke('plugin:autostart|enable'), { ok: true, value: null });
  assert.match(fs.readFileSync(entry, 'utf8'), new RegExp(`^Exec="${APP}"$`, 'm'));
  assert.deepEqual(await session.invoke('plugin:autostart|is_enabled'), { ok: true, value: true });
  assert.deepEqual(await session.invoke('plugin:autostart|disable'), { ok: true, value: null });
  assert.deepEqual(await session.invoke('plugin:autostart|is_enabled'), { ok: true, value: false });
  assert.ok(!fs.existsSync(entry));

  const where = async () => (await session.invoke('plugin:window|outer_position')).value;
  const size = (await session.invoke('plugin:window|outer_size')).value;
  assert.deepEqual(await session.invoke('plugin:positioner|move_window', { position: 'BottomRight' }), { ok: true, value: null });
  await waitFor('the bottom-right corner', async () => {
    const p = await where();
    return p.x + size.width === 1920 && p.y + size.height === 1080;
  });
  assert.deepEqual(await session.invoke('plugin:positioner|move_window', { position: 0 }), { ok: true, value: null });
  await waitFor('the top-left corner', async () => JSON.stringify(await where()) === '{"x":0,"y":0}');
  const tray = await session.invoke('plugin:positioner|move_window', { position: 'TrayCenter' });
  assert.equal(tray.ok, false);
  assert.deepEqual(await session.invoke('plugin:positioner|move_window', { position: 'Center' }), { ok: true, value: null });
});

test('close hides main; a second launch exits 0, shows it and hands over its deep links', async () => {
  const id = await waitFor('the main window', mainWindow);
  const pids = appPids();
  execFileSync('xdotool', ['windowactivate', '--sync', id, 'key', 'alt+F4']);
  await waitFor('the window to hide', () => !windowInfo(id).mapped);
  assert.deepEqual(appPids(), pids, 'the process lives on');

  await collect('deep-link://new-url');
  const plain = launchAgain([]);
  assert.equal(plain.status, 0, plain.stderr);
  await waitFor('main shown again', () => windowInfo(id).mapped);
  assert.deepEqual(await session.invoke('plugin:window|is_visible'), { ok: true, value: true });

  const signIn = launchAgain(['tallyfern://auth?token=abc']);
  assert.equal(signIn.status, 0, signIn.stderr);
  await waitFor('the link', async () => (await collected('deep-link://new-url')).length === 1);
  assert.deepEqual(await collected('deep-link://new-url'), [['tallyfern://auth?token=abc']]);

  const mixed = launchAgain(['tallyfern://a', '--other', 'TALLYFERN://b', 'tallyfern://c']);
  assert.equal(mixed.status, 0, mixed.stderr);
  await waitFor('the links', async () => (await collected('deep-link://new-url')).length === 2);
  assert.deepEqual((await collected('deep-link://new-url'))[1], ['tallyfern://a', 'tallyfern://c']);

  // The second launches ended before any window or tray icon of their own.
  assert.equal(registrations().length, 1);
  assert.equal(findWindows('^Tally Fern AI$').length, 1);
  assert.deepEqual(appPids(), pids);
  // The first instance started without a link, so it holds none.
  assert.deepEqual(await session.invoke('plugin:deep-link|get_current'), { ok: true, value: null });
});

test('a hand-over past 64 KiB is refused at once: no event, no window; a smaller one is taken', async () => {
  const id = await waitFor('the main window', mainWindow);
  execFileSync('xdotool', ['windowactivate', '--sync', id, 'key', 'alt+F4']);
  await waitFor('the window to hide', () => !windowInfo(id).mapped);
  // A listener of this test's own (collect's of the test before stays).
  await session.execAsync(
    `const done = arguments[0];
     window.__handedOver = [];
     window.__TALLYFERN__.listen('deep-link://new-url', (e) => window.__handedOver.push(e.payload)).then(() => done(true));`,
  );
  const handedOver = () => session.exec('return window.__handedOver');

  const refusal = /the running instance did not take the hand-over: .*a hand-over carries at most 65536 bytes of arguments/;
  // One long link, and a flood of empty arguments (each counts).
  for (const args of [['tallyfern://auth?token=' + 'x'.repeat(70 * 1024)], Array(70000).fill('')]) {
    const t0 = Date.now();
    const again = launchAgain(args);
    assert.equal(again.status, 0, 'a refused launch still ends with 0');
    assert.match(again.stderr, refusal);
    assert.ok(Date.now() - t0 < 10000, `refused in ${Date.now() - t0} ms`);
  }
  // Straight over the bus, as any client of the user could.
  const direct = spawnSync('gdbus', ['call', '--session', '--dest', 'org.tallyfern.desktop.SingleInstance', '--object-path',
    '/org/tallyfern/desktop/SingleInstance', '--method', 'org.tallyfern.desktop.SingleInstance.HandOver',
    `['/bin/x', 'tallyfern://a', '${'y'.repeat(100 * 1024)}']`, '/'], { encoding: 'utf8', timeout: 20000 });
  assert.notEqual(direct.status, 0);
  assert.match(direct.stderr, /LimitsExceeded.*a hand-over carries at most 65536 bytes of arguments/);
  await sleep(300);
  assert.deepEqual(await handedOver(), [], 'nothing of a refused hand-over reaches the page');
  assert.equal(windowInfo(id).mapped, false, 'a refused hand-over shows no window');

  // Within the bound, a link of several kilobytes goes through whole.
  const link = 'tallyfern://open?ref=' + 'z'.repeat(8000);
  const taken = launchAgain([link]);
  assert.equal(taken.status, 0, taken.stderr);
  assert.doesNotMatch(taken.stderr, /did not take the hand-over/);
  await waitFor('the link', async () => (await handedOver()).length === 1);
  assert.deepEqual(await handedOver(), [[link]]);
  await waitFor('main shown again', () => windowInfo(id).mapped);
});

test('restart gives a new image that is the single instance and shows its window', async () => {
  const [pid] = appPids();
  const hotkeyLines = () => driver.stderrLines(/^\[dictate\] global hotkey registered/).length;
  assert.equal(hotkeyLines(), 1);
  await session.invoke('plugin:process|restart').catch(() => {});
  // The new image runs setup again: its own tray item, hotkey and window.
  await waitFor('the new tray registration', () => registrations().length === 2, { timeout: 30000 });
  assert.notEqual(registrations()[1].sender, registrations()[0].sender);
  await waitFor('the new hotkey line', () => hotkeyLines() === 2);
  await waitFor('the main window', mainWindow);
  assert.deepEqual(appPids(), [pid], 'the restart replaces the image in place');
  assert.equal(singleInstanceOwner(), pid);

  const again = launchAgain([]);
  assert.equal(again.status, 0, again.stderr);
  assert.deepEqual(appPids(), [pid]);
  assert.equal(registrations().length, 2);
});

test('with the hotkey held by another client, the conflict is reported and emitted; a start link is current', async () => {
  await session.delete().catch(() => {});
  session = undefined;
  await killApp();
  // The killed app's grab goes when the X server has seen it leave.
  const rival = await waitFor('the rival grab', () => startFake('grab'), { timeout: 20000, interval: 200 });
  try {
    const skip = driver.stderr.length;
    // This start carries a sign-in link: it is the current link.
    session = await driver.newSession(['tallyfern://auth?token=first-start']);
    await waitFor('the conflict line', () => driver.stderr.slice(skip).includes('failed to register global hotkey'));
    const lines = driver.stderr.slice(skip).split('\n').filter((l) => l.startsWith('[dictate]'));
    assert.deepEqual(lines, [
      '[dictate] failed to register global hotkey: Ctrl+Shift+Space is already grabbed by another application',
    ]);
    const emitted = (await session.invoke('plugin:test|emitted')).value;
    assert.deepEqual(
      emitted.filter((e) => e.event === 'dictate://hotkey-conflict'),
      [{ event: 'dictate://hotkey-conflict', payload: 'Ctrl+Shift+Space is already grabbed by another application' }],
    );
    assert.deepEqual(
      emitted.filter((e) => e.event === 'deep-link://new-url'),
      [{ event: 'deep-link://new-url', payload: ['tallyfern://auth?token=first-start'] }],
    );
    assert.deepEqual(await session.invoke('plugin:deep-link|get_current'), {
      ok: true,
      value: ['tallyfern://auth?token=first-start'],
    });
    // The rest of the app works.
    assert.ok(await waitFor('the main window', mainWindow));
    assert.deepEqual(await session.invoke('check_screen_recording_permission'), { ok: true, value: true });
  } finally {
    await stopFake(rival);
  }
});

test('a launch whose running instance quits during the hand-over becomes the instance itself', async () => {
  await session?.delete().catch(() => {});
  session = undefined;
  await killApp();
  // The killed app's name goes when the bus has seen it leave.
  const quitting = await waitFor('the single-instance name', () => startFake('quitting-instance'), {
    timeout: 20000,
    interval: 200,
  });
  const ended = new Promise((resolve) => quitting.proc.once('exit', resolve));
  const app = spawn(APP, ['tallyfern://auth?token=late'], {
    env: { ...process.env, ASAN_OPTIONS: 'detect_leaks=0' },
    stdio: 'ignore',
  });
  try {
    await ended;
    assert.deepEqual(quitting.lines, [{ handOver: [APP, 'tallyfern://auth?token=late'] }]);
    await waitFor('the main window', mainWindow, { timeout: 30000 });
    assert.equal(app.exitCode, null, 'the launch lives on');
    assert.equal(singleInstanceOwner(), app.pid);
  } finally {
    app.kill('SIGKILL');
  }
});
