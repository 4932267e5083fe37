// What must survive the app ending: web storage and credentials across a
// fresh start, and the shell's own restart starting the app anew.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { APP, Driver, findWindows, windowInfo, waitFor, appPids } from './lib/driver.mjs';
import { statFields } from './lib/services.mjs';

function restartMarker(pid) {
  const env = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
  const entry = env.find((e) => e.startsWith('TALLYFERN_RESTARTED='));
  return entry ? entry.split('=')[1] : null;
}

const commandLine = (pid) => readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').filter(Boolean);

function zombieChildren(pid) {
  return readdirSync('/proc')
    .filter((d) => /^\d+$/.test(d))
    .some((d) => {
      try {
        const [state, ppid] = statFields(d);
        return state === 'Z' && Number(ppid) === pid;
      } catch {
        return false;
      }
    });
}

let driver;
before(async () => {
  driver = await Driver.start();
});
after(async () => driver?.stop());

test('web storage and credentials written in one run are there in the next', async () => {
  const first = await driver.newSession();
  await first.exec("localStorage.setItem('tf-e2e', 'kept ✓')");
  assert.deepEqual(await first.invoke('set_credential', { key: 'e2e-key', value: 'sécret ✓' }), { ok: true, value: null });
  await first.delete();
  await waitFor('the first app to end', () => appPids().length === 0);

  const second = await driver.newSession();
  assert.equal(await second.exec("return localStorage.getItem('tf-e2e')"), 'kept ✓');
  assert.deepEqual(await second.invoke('get_credential', { key: 'e2e-key' }), { ok: true, value: 'sécret ✓' });
  await second.delete();
  await waitFor('the second app to end', () => appPids().length === 0);
});

test('an exit request is refused, the shell restart starts the app anew', async () => {
  // Started with a sign-in link, which the restarted image must not see again.
  const link = 'tallyfern://auth?token=started-with';
  const session = await driver.newSession([link]);
  await waitFor('the main window', () => findWindows('^Tally Fern AI$').find((w) => windowInfo(w).mapped));
  const pids = appPids();
  assert.equal(pids.length, 1);
  assert.equal(restartMarker(pids[0]), null);
  assert.ok(commandLine(pids[0]).includes(link));
  assert.deepEqual(await session.invoke('plugin:process|exit', { code: 0 }), {
    ok: false,
    error: 'Command plugin:process|exit not allowed by ACL',
  });
  // Fired after this script returns: the automation link goes down with the old image.
  await session.exec("setTimeout(() => window.__TALLYFERN__.invoke('plugin:process|restart'), 50); return true");
  // The process image is replaced in place (same pid, fresh environment), and
  // the new image maps its own main window.
  await waitFor('the restarted image', () => restartMarker(pids[0]) === '1', { timeout: 20000 });
  await waitFor('its main window', () => findWindows('^Tally Fern AI$').find((w) => windowInfo(w).mapped), {
    timeout: 20000,
  });
  assert.deepEqual(appPids(), pids, 'the restarted app is still the one process');
  assert.deepEqual(commandLine(pids[0]), [APP], 'the program alone, without the link it was started with');
  await waitFor('the old helper processes to be reaped', () => !zombieChildren(pids[0]), { timeout: 10000 });
  // The old image's window goes once the X server sees its connection close.
  await waitFor('exactly one main window', () => findWindows('^Tally Fern AI$').filter((w) => windowInfo(w).mapped).length === 1);
  for (const pid of appPids()) process.kill(pid);
});
