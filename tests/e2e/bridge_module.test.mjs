// The page bridge's module in the web process: an answer reaches only the
// document that made the call, and the module is loaded only from a folder
// that nobody but this user can have put code in.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  chmodSync,
  chownSync,
  copyFileSync,
  lstatSync,
  mkdirSync,
  readdirSync,
  readFileSync,
  rmSync,
  statSync,
  symlinkSync,
  writeFileSync,
} from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { Driver, appPids, waitFor } from './lib/driver.mjs';
import { closeApp, startFake } from './lib/app.mjs';
import { mappedFiles, releaseStorage, webProcessPids } from './lib/web_process.mjs';

const RUNTIME = process.env.XDG_RUNTIME_DIR;
const APP_FOLDER = join(RUNTIME, 'tallyfern-desktop');
const MODULE = 'libtallyfern-bridge.so';
const NOBODY = 65534;

let fake;
let driver;
let session;

before(async () => {
  fake = await startFake();
});

after(async () => {
  chmodSync(RUNTIME, 0o700);
  await session?.delete();
  await driver?.stop();
  await fake?.stop();
});

async function startApp() {
  driver = await Driver.start({ captureStderr: true });
  session = await driver.newSession();
}

async function stopApp() {
  await closeApp(session);
  session = null;
  await driver.stop();
  driver = null;
}

const pageCalls = async () => (await session.invoke('plugin:test|page_calls')).value;

// Starts `n` uploads in the page at once, their results kept in
// window.__uploads in the order they settle.
function startUploads(file, prefix, n) {
  return session.execAsync(
    `const [file, url, n, done] = arguments;
     window.__uploads = [];
     for (let i = 0; i < n; i++) {
       window.__TALLYFERN__.invoke('upload_file_to_presigned_url', { filePath: file, uploadUrl: url + i, contentType: 'audio/wav' })
         .then(() => window.__uploads.push(i + ': done'), (e) => window.__uploads.push(i + ': ' + String(e)));
     }
     done();`,
    [file, `${fake.base}${prefix}`, n],
  );
}

const putsTo = async (prefix) => (await fake.received()).filter((r) => r.method === 'PUT' && r.path.startsWith(prefix)).length;

async function reload() {
  await session.exec('window.__before = true; location.reload();');
  await waitFor('the reloaded page', () =>
    session.exec('return !window.__before && !!window.__TALLYFERN__ && document.readyState === "complete"'),
  );
}

test('after a reload, answers to the old page settle none of the new page\'s calls', async () => {
  await startApp();
  const dir = join(process.env.XDG_DATA_HOME, 'org.tallyfern.desktop');
  mkdirSync(dir, { recursive: true });
  const file = join(dir, 'held-upload.wav');
  writeFileSync(file, Buffer.alloc(1024, 1));
  const before = await pageCalls();
  // Each page starts the same batch right after its load, so the page
  // bridge numbers both batches alike: the old page's answers carry the
  // numbers of the new page's calls.
  const n = 24;
  await fake.config({ storageHold: true });
  await reload();
  await startUploads(file, '/storage/old-', n);
  await waitFor('the old page\'s first uploads at the storage', async () => (await putsTo('/storage/old-')) >= 4, { timeout: 20000 });
  await reload();
  await startUploads(file, '/storage/new-', n);

  // The old page's uploads are refused one lane-full after another; the
  // new page's wait behind them in the upload lane.
  let refused = 0;
  while (refused < n) {
    await waitFor(`held uploads of the old page (${refused} of ${n} refused)`, async () => (await putsTo('/storage/old-')) > refused, {
      timeout: 20000,
    });
    refused += await releaseStorage(fake, '/storage/old-', 403);
  }
  // Once the new page's uploads reach the storage, every answer to the old
  // page has been sent.
  await waitFor('the new page\'s uploads at the storage', async () => (await putsTo('/storage/new-')) >= 4, { timeout: 20000 });
  for (let i = 0; i < 10; i++) {
    assert.deepEqual(await session.exec('return window.__uploads'), [], 'no call of the new page settled by an old answer');
    await sleep(200);
  }

  // The new page's uploads get their own answers.
  await fake.config({ storageHold: false });
  await releaseStorage(fake, '/storage/new-', 200);
  const settled = await waitFor(
    'the new page\'s uploads answered',
    async () => {
      const u = await session.exec('return window.__uploads');
      return u.length === n && u;
    },
    { timeout: 60000 },
  );
  assert.deepEqual([...settled].sort(), Array.from({ length: n }, (_, i) => `${i}: done`).sort());
  const after = await pageCalls();
  assert.ok(after.module - before.module >= 2 * n, `${after.module - before.module} calls by the module`);
  assert.equal(after.script - before.script, 0, 'no call went as a script message');
  await stopApp();
});

// --- where the module is loaded from -----------------------------------------

// Every file under `root`, with its owner and mode, for comparison.
function tree(root) {
  const out = [];
  const walk = (path) => {
    const st = lstatSync(path);
    out.push(`${path.slice(root.length) || '/'} uid=${st.uid} mode=${(st.mode & 0o7777).toString(8)}`);
    if (st.isDirectory()) for (const name of readdirSync(path).sort()) walk(join(path, name));
  };
  walk(root);
  return out;
}

// The code that the web processes of the running app loaded from under `dir`.
function loadedFrom(dir) {
  const [pid] = appPids();
  assert.ok(pid, 'the app process');
  const webs = webProcessPids(pid);
  assert.ok(webs.length > 0, 'a web process of the app');
  return webs.flatMap((p) => mappedFiles(p)).filter((f) => f.startsWith(dir) && f.endsWith('.so'));
}

// Runs the app once with the runtime folder as `mode`; answers its road.
async function runWith(mode, prepare) {
  await prepare();
  chmodSync(RUNTIME, mode);
  try {
    await startApp();
    assert.deepEqual(await session.invoke('check_screen_recording_permission'), { ok: true, value: true });
    const heard = await session.execAsync(`
      const done = arguments[0];
      const b = window.__TALLYFERN__;
      b.listen('test://folder', (e) => done(JSON.stringify(e.payload))).then(() => b.emit('test://folder', { b: 1, a: 2 }));`);
    assert.equal(heard, '{"b":1,"a":2}', 'an event reaches the page');
    const calls = await pageCalls();
    const loaded = loadedFrom(RUNTIME);
    const stderr = driver.stderr;
    await stopApp();
    return { calls, loaded, stderr };
  } finally {
    chmodSync(RUNTIME, 0o700);
  }
}

const scriptRoad = (r, what) => {
  assert.equal(r.calls.module, 0, `${what}: no call by the module`);
  assert.ok(r.calls.script >= 2, `${what}: calls as script messages`);
  assert.equal(r.calls.events_module, 0, `${what}: no event by the module`);
  assert.ok(r.calls.events_script >= 1, `${what}: events as scripts`);
  assert.deepEqual(r.loaded, [], `${what}: nothing loaded from the runtime folder`);
};

test('the module is loaded only from a folder of this user\'s, whatever others put in the runtime folder', async () => {
  if (session) await stopApp(); // left running by a failure above
  // A first start writes the module where it belongs: the folder's name
  // and the module's bytes, to plant copies of them.
  rmSync(APP_FOLDER, { recursive: true, force: true });
  const first = await runWith(0o1777, async () => {});
  const [folder, ...others] = readdirSync(APP_FOLDER);
  assert.deepEqual(others, [], 'one module folder');
  assert.match(folder, /^bridge-[0-9a-f]{16}$/);
  const own = join(APP_FOLDER, folder);
  assert.deepEqual(first.loaded, [join(own, MODULE)], 'the module loaded from its folder in a sticky world-writable runtime folder');
  assert.ok(first.calls.module >= 2 && first.calls.script === 0, 'calls by the module');
  assert.ok(first.calls.events_module >= 1 && first.calls.events_script === 0, 'events by the module');
  assert.deepEqual(tree(APP_FOLDER), ['/ uid=0 mode=700', `/${folder} uid=0 mode=700`, `/${folder}/${MODULE} uid=0 mode=600`]);
  const stash = join(process.env.TF_DESKTOP_ROOT ?? RUNTIME, 'module-copy.so');
  copyFileSync(join(own, MODULE), stash);
  const elsewhere = join(RUNTIME, 'elsewhere');
  const plantFolder = (path) => {
    mkdirSync(path, { recursive: true });
    copyFileSync(stash, join(path, MODULE));
    copyFileSync(stash, join(path, 'planted.so'));
    for (const f of [path, join(path, MODULE), join(path, 'planted.so')]) chownSync(f, NOBODY, NOBODY);
    chmodSync(path, 0o777);
  };

  // [what, runtime folder mode, how the runtime folder is prepared, the stderr line]
  const refusals = [
    [
      'the app\'s folder made first by another user, holding their module',
      0o1777,
      () => {
        rmSync(APP_FOLDER, { recursive: true, force: true });
        plantFolder(join(APP_FOLDER, folder));
        chownSync(APP_FOLDER, NOBODY, NOBODY);
        chmodSync(APP_FOLDER, 0o755);
      },
      /^\[shell\] will not use .*\/tallyfern-desktop: it belongs to another user; page calls go as script messages$/,
      APP_FOLDER,
    ],
    [
      'the app\'s folder a link to another user\'s folder',
      0o1777,
      () => {
        rmSync(APP_FOLDER, { recursive: true, force: true });
        rmSync(elsewhere, { recursive: true, force: true });
        mkdirSync(elsewhere);
        chownSync(elsewhere, NOBODY, NOBODY);
        chmodSync(elsewhere, 0o777);
        symlinkSync(elsewhere, APP_FOLDER);
      },
      /^\[shell\] will not use .*\/tallyfern-desktop: it is a symbolic link; page calls go as script messages$/,
      elsewhere,
    ],
    [
      'a runtime folder anyone may write to, without the sticky bit',
      0o777,
      () => {
        rmSync(APP_FOLDER, { recursive: true, force: true });
        rmSync(elsewhere, { recursive: true, force: true });
      },
      /^\[shell\] will not use .*\/tallyfern-desktop: others may replace what is in the runtime folder .*; page calls go as script messages$/,
      null,
    ],
  ];
  for (const [what, mode, prepare, line, untouched] of refusals) {
    let before = null;
    const r = await runWith(mode, async () => {
      prepare();
      before = untouched ? tree(untouched) : null;
    });
    scriptRoad(r, what);
    assert.equal(r.stderr.split('\n').filter((l) => line.test(l)).length, 1, `${what}: one line on standard error`);
    if (untouched) assert.deepEqual(tree(untouched), before, `${what}: nothing written there`);
    else assert.throws(() => lstatSync(APP_FOLDER), /ENOENT/, `${what}: nothing made there`);
  }

  // Inside the app's own folder, what others left is removed: a module
  // folder of another user's, one that is a link, those of older builds.
  rmSync(APP_FOLDER, { recursive: true, force: true });
  rmSync(elsewhere, { recursive: true, force: true });
  mkdirSync(APP_FOLDER, { mode: 0o700 });
  plantFolder(join(APP_FOLDER, folder));
  plantFolder(join(APP_FOLDER, 'bridge-0123456789abcdef'));
  plantFolder(elsewhere);
  symlinkSync(elsewhere, join(APP_FOLDER, 'bridge-fedcba9876543210'));
  writeFileSync(join(APP_FOLDER, 'notes.txt'), 'kept');
  const elsewhereBefore = tree(elsewhere);
  const cleaned = await runWith(0o1777, async () => {});
  assert.deepEqual(cleaned.loaded, [join(own, MODULE)], 'only the app\'s own module loaded');
  assert.ok(cleaned.calls.module >= 2 && cleaned.calls.script === 0, 'calls by the module');
  assert.deepEqual(tree(APP_FOLDER), [
    '/ uid=0 mode=700',
    `/${folder} uid=0 mode=700`,
    `/${folder}/${MODULE} uid=0 mode=600`,
    '/notes.txt uid=0 mode=644',
  ]);
  assert.deepEqual(readFileSync(join(own, MODULE)), readFileSync(stash), 'the module as the app carries it');
  assert.deepEqual(tree(elsewhere), elsewhereBefore, 'nothing removed through the link');
  assert.equal(statSync(RUNTIME).mode & 0o7777, 0o700);
  rmSync(elsewhere, { recursive: true, force: true });
  rmSync(stash, { force: true });
});
