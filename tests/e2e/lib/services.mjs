// Helpers for the tests of the page-wide services (updates, notifications,
// error reports): a signed-in home screen and apps started from another path.
import { readFileSync, readdirSync } from 'node:fs';
import { Session, waitFor } from './driver.mjs';
import { storeKeyringToken, waitForGate } from './app.mjs';

// Signs `user` in with a stored token and shows the home screen (the
// first-run wizard marked as done), by loading the page again.
export async function showHome(session, fake, token, user) {
  await fake.config({ users: { [token]: user } });
  storeKeyringToken(token);
  await session.exec('localStorage.setItem("tallyfern_setup_complete", "true"); setTimeout(() => location.reload(), 0)');
  await waitForGate(session, 'screen', 30000);
}

// Starts `binary` (a copy of the app elsewhere) under automation.
export async function newSessionOf(driver, binary, args = []) {
  const caps = { capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } } };
  const v = await driver.cmd('POST', '/session', caps);
  const session = new Session(driver, v.sessionId);
  await waitFor('the page bridge', () => session.exec('return !!window.__TALLYFERN__ && document.readyState === "complete"'), {
    timeout: 30000,
  });
  return session;
}

// Processes of this private desktop started from `binary`. A child the app
// has forked but not yet turned into another program (a WebKit process
// starting, a tool being run) still shows the app's command line: it is not
// another instance, so children of a match are left out.
export function pidsOf(binary) {
  const root = process.env.TF_DESKTOP_ROOT;
  const matches = readdirSync('/proc')
    .filter((d) => /^\d+$/.test(d))
    .map(Number)
    .filter((pid) => {
      try {
        const argv0 = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0];
        return argv0 === binary && readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0').includes(`TF_DESKTOP_ROOT=${root}`);
      } catch {
        return false;
      }
    });
  return matches.filter((pid) => !matches.includes(parentOf(pid)));
}

// The fields of /proc/PID/stat after the command name (which may itself
// hold ") "): state, parent, ...
export function statFields(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  return stat.slice(stat.lastIndexOf(')') + 2).split(' ');
}

function parentOf(pid) {
  try {
    return Number(statFields(pid)[1]);
  } catch {
    return 0;
  }
}

export function environOf(pid) {
  return Object.fromEntries(
    readFileSync(`/proc/${pid}/environ`, 'latin1')
      .split('\0')
      .filter(Boolean)
      .map((e) => [e.slice(0, e.indexOf('=')), e.slice(e.indexOf('=') + 1)]),
  );
}

// Ends the session and every process of `binary`.
export async function closeCopy(session, binary) {
  await session?.delete().catch(() => undefined);
  try {
    await waitFor('the app to end', () => pidsOf(binary).length === 0, { timeout: 10000 });
  } catch {
    for (const pid of pidsOf(binary)) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // gone already
      }
    }
    await waitFor('the app to end after SIGKILL', () => pidsOf(binary).length === 0, { timeout: 5000 });
  }
}
