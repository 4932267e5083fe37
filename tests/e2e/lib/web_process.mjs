// The web processes of the app under test and what they have loaded, and
// the held uploads of the fake storage.
import { readdirSync, readFileSync } from 'node:fs';
import { statFields } from './services.mjs';

// WebKit's web processes of the app `appPid`, wherever in its tree.
export function webProcessPids(appPid) {
  const parents = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      parents.set(Number(name), Number(statFields(name)[1]));
    } catch {
      // gone already
    }
  }
  const within = (pid) => {
    for (let p = pid, hops = 0; p > 1 && hops < 16; p = parents.get(p) ?? 0, hops++) if (p === appPid) return true;
    return false;
  };
  return [...parents.keys()].filter((pid) => {
    if (pid === appPid || !within(pid)) return false;
    try {
      return readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProces');
    } catch {
      return false;
    }
  });
}

// The files that process `pid` has mapped (its code and data), once each.
export function mappedFiles(pid) {
  const files = new Set();
  for (const line of readFileSync(`/proc/${pid}/maps`, 'utf8').split('\n')) {
    const at = line.indexOf('/');
    if (at >= 0) files.add(line.slice(at).replace(/ \(deleted\)$/, ''));
  }
  return [...files];
}

// Answers the storage's held PUTs whose path starts with `prefix`; resolves
// with how many there were.
export async function releaseStorage(fake, prefix, status) {
  const r = await fetch(`${fake.base}/__fake/storage-release`, {
    method: 'POST',
    body: JSON.stringify({ prefix, status }),
    signal: AbortSignal.timeout(30000),
  });
  return (await r.json()).released;
}
