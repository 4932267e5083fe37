// The recording detail end to end: its sections, renaming, ticking action
// items, comments with a picked mention, deleting one's own comment, and the
// share link, against the loopback fake of the service, in both palettes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Driver, waitFor } from './lib/driver.mjs';
import { WEB_APP_BASE, bodyOf, callsTo, closeApp, pageText, saveScreenshot, startFake } from './lib/app.mjs';
import {
  alice,
  answerDialog,
  click,
  desktopClipboard,
  element,
  makeRecordings,
  setDesktopClipboard,
  text,
  waitForDialog,
} from './lib/library.mjs';
import { startSignedIn, typeInto, waitForScreen } from './lib/screens.mjs';

const minutesAgo = (m) => new Date(Date.now() - m * 60_000).toISOString();
const jo = { id: 'user-jo', name: 'Jo Smith', email: 'jo@example.com' };

const recordings = makeRecordings(3, (i) =>
  [{ title: 'Weekly sync with design', type: 'meeting', durationSeconds: 2710 }, { title: 'Gone missing' }, {}][i],
);

const details = {
  r1: {
    summary: {
      sections: {
        tldr: 'The team agreed to ship the new onboarding in two phases, starting with the checklist.',
        keyTakeaways: ['Checklist first, tours later', 'Activation is the metric that matters'],
        decisions: ['Phase one ships on the 14th'],
      },
    },
    actionItems: [
      { id: 'a1', text: 'Send the revised roadmap to Priya', isCompleted: false },
      { id: 'a2', text: 'Book the design review', isCompleted: true },
    ],
    transcript: {
      fullText: Array.from({ length: 12 }, (_, i) => `Line ${i + 1}: we talked about the onboarding checklist.`).join('\n'),
    },
  },
};

const comments = {
  r1: [
    {
      id: 'c1',
      body: 'Great summary, @Alice Example can you check the numbers?',
      bodyMentions: [{ offset: 15, length: 14 }],
      author: jo,
      createdAt: minutesAgo(120),
    },
    { id: 'c2', body: 'Will do <img src=x onerror="window.__injected=1">', bodyMentions: [], author: alice, createdAt: minutesAgo(30) },
    { id: 'c3', body: 'old', bodyMentions: [], author: jo, createdAt: minutesAgo(200), deletedAt: minutesAgo(100) },
    { id: 'c4', body: 'a reply', bodyMentions: [], author: jo, createdAt: minutesAgo(20), parentCommentId: 'c1' },
  ],
};

const audience = [
  { userId: 'user-jo', name: 'Jo Smith', email: 'jo@example.com' },
  { userId: 'user-max', name: 'Max Power', email: 'max@example.com' },
  { userId: 'user-ann', name: null, email: 'ann@corp.test' },
];

let fake;
let driver;
let session;

const detailState = () => session.exec('return document.querySelector(".detail-screen")?.dataset.state ?? null');

// The computed colours of the page, the title and the first mention: the
// palette the screen is drawn in.
const colours = () =>
  session.exec(`
    const colour = (s, p) => { const e = document.querySelector(s); return e ? getComputedStyle(e)[p] : null; };
    return {
      dark: matchMedia('(prefers-color-scheme: dark)').matches,
      page: colour('body', 'backgroundColor'),
      title: colour('.detail-title', 'color'),
      mention: colour('.comment-mention', 'color'),
    };`);

// The screen's top, then its scrolled end (where the body's last button is).
async function saveTopAndEnd(name) {
  await saveScreenshot(session, name);
  await session.exec('const b = document.querySelector(".detail-body"); b.scrollTop = b.scrollHeight;');
  await saveScreenshot(session, `${name}-end`);
  await session.exec('document.querySelector(".detail-body").scrollTop = 0;');
}

// Deleting a recording is not offered here: no control, no request.
async function assertNoRecordingDelete() {
  const deletes = await session.exec(
    'return [...document.querySelectorAll(".detail-screen button")].filter((b) => /delete/i.test(b.textContent)).map((b) => b.className)',
  );
  assert.ok(deletes.every((c) => c.split(' ').includes('comment-delete')), `delete controls: ${JSON.stringify(deletes)}`);
  const sent = (await fake.received()).filter((r) => r.method === 'DELETE' && /^\/recordings\/[^/]+$/.test(r.path));
  assert.deepEqual(sent, []);
}

async function openDetail(id) {
  await waitForScreen(session, 'home');
  await click(session, `.recording-row[data-id="${id}"]`);
  await waitForScreen(session, 'recording-detail');
  await waitFor('the detail', async () => ['ready', 'missing'].includes(await detailState()));
}

before(async () => {
  fake = await startFake();
  await fake.config({
    recordings,
    details,
    comments,
    audience,
    shares: { r1: { shareUrl: 'https://elsewhere.example/x', slug: 'wk-r1' } },
  });
  driver = await Driver.start();
  session = await startSignedIn(driver, fake, { user: alice });
});

after(async () => {
  await closeApp(session).catch(() => undefined);
  await driver?.stop();
  await fake?.stop();
});

test('shows the summary, comments, action items, takeaways, decisions and transcript, all as text', async () => {
  await openDetail('r1');
  await waitFor('the comments', async () => (await pageText(session)).includes('Comments (3)'));
  const page = await pageText(session);
  for (const want of [
    'Weekly sync with design',
    '45:10',
    'TL;DR',
    'ship the new onboarding in two phases',
    'Comments (3)',
    'Action Items (1/2)',
    'Key Takeaways',
    'Activation is the metric that matters',
    'Decisions',
    'Phase one ships on the 14th',
    'Transcript',
    'Open Full Detail in Web',
    '[deleted]',
    'This comment was deleted.',
  ]) {
    assert.ok(page.includes(want), `"${want}" on the detail screen`);
  }
  assert.ok(!page.includes('a reply'), 'replies are not shown');
  assert.ok(page.includes('Will do <img src=x onerror="window.__injected=1">'), 'a comment shows as text');
  assert.equal(await session.exec('return document.querySelectorAll(".comment-body img").length'), 0);
  assert.equal(await session.exec('return window.__injected ?? null'), null);
  assert.equal(await text(session, '.comment[data-id="c1"] .comment-mention'), '@Alice Example');
  // Only one's own live comment can be deleted.
  assert.deepEqual(await session.exec('return [...document.querySelectorAll(".comment-delete")].map((b) => b.closest(".comment").dataset.id)'), ['c2']);
  await assertNoRecordingDelete();
  assert.deepEqual(await colours(), { dark: false, page: 'rgb(255, 255, 255)', title: 'rgb(26, 28, 30)', mention: 'rgb(183, 16, 42)' });
  await saveTopAndEnd('library-detail-light');
});

test('renaming sends the trimmed title; Escape sends nothing', async () => {
  await click(session, '.detail-title');
  await element(session, '.detail-title-input');
  await session.exec('document.querySelector(".detail-title-input").select()');
  await typeInto(session, '.detail-title-input', '  Renamed weekly sync  \uE007');
  await waitFor('the new title', async () => (await text(session, '.detail-title')) === 'Renamed weekly sync');
  const patches = await callsTo(fake, 'PATCH', '/recordings/r1');
  assert.equal(patches.length, 1);
  assert.deepEqual(bodyOf(patches[0]), { title: 'Renamed weekly sync' });

  await click(session, '.detail-title');
  await element(session, '.detail-title-input');
  await typeInto(session, '.detail-title-input', ' not this\uE00C');
  await waitFor('the title back', async () => (await text(session, '.detail-title')) === 'Renamed weekly sync');
  assert.equal((await callsTo(fake, 'PATCH', '/recordings/r1')).length, 1);
});

test('typing "@jo" and picking Jo Smith posts the trimmed body with its mention', async () => {
  await typeInto(session, '.comment-input', '  Hi @jo');
  let shown;
  await waitFor('the mention list', async () => (shown = await text(session, '.mention-list'))?.trim() === 'Jo Smith').catch((e) => {
    throw new Error(`${e.message} (showing ${JSON.stringify(shown)})`);
  });
  await click(session, '.mention-candidate');
  await waitFor('the picked name', async () => (await session.exec('return document.querySelector(".comment-input").value')) === '  Hi @Jo Smith');
  assert.equal(await session.exec('return document.querySelector(".mention-list")'), null);
  await typeInto(session, '.comment-input', ' please review ');
  assert.equal(await text(session, '.comment-counter'), '29/2000');
  await session.clickButton('Post');
  await waitFor('the post', async () => (await callsTo(fake, 'POST', '/recordings/r1/comments')).length === 1);
  const post = (await callsTo(fake, 'POST', '/recordings/r1/comments'))[0];
  assert.equal(
    Buffer.from(post.body, 'base64').toString('utf8'),
    '{"body":"Hi @Jo Smith please review","mentions":[{"offset":3,"length":9,"userId":"user-jo","name":"Jo Smith"}]}',
  );
  await waitFor('the new comment', async () => (await session.exec('return document.querySelectorAll(".comment").length')) === 4);
  assert.equal(await session.exec('return document.querySelector(".comment-input").value'), '');
  assert.equal(await session.exec('return [...document.querySelectorAll(".comment-mention")].at(-1).textContent'), '@Jo Smith');
});

test('ticking an action item sends its PATCH and counts it', async () => {
  await click(session, '.action-item[data-id="a1"]');
  await waitFor('the item ticked', async () => (await session.exec('return document.querySelector(\'.action-item[data-id="a1"]\').dataset.done')) === 'true');
  const patch = (await callsTo(fake, 'PATCH', '/recordings/r1/action-items/a1'))[0];
  assert.deepEqual(bodyOf(patch), { isCompleted: true });
  assert.match(await pageText(session), /Action Items \(2\/2\)/);
});

test('deleting one\'s own comment asks first', async () => {
  await click(session, '.comment[data-id="c2"] .comment-delete');
  assert.equal(await waitForDialog(session), 'Delete this comment?');
  await answerDialog(session, true);
  await waitFor('the comment deleted', async () => (await text(session, '.comment[data-id="c2"] .comment-author')) === '[deleted]');
  assert.equal((await callsTo(fake, 'DELETE', '/recordings/r1/comments/c2')).length, 1);
});

test('the share button puts web app + "/s/" + slug on the clipboard', async () => {
  setDesktopClipboard('before');
  await click(session, 'button[aria-label="Copy share link"]');
  await waitFor('the link', () => desktopClipboard() === `${WEB_APP_BASE}/s/wk-r1`);
  await element(session, 'button[aria-label="Link copied"]');
});

test('a recording that cannot be loaded shows "Not Found"', async () => {
  await fake.config({ apiOverrides: { 'GET /recordings/r2': { status: 404, body: { error: 'Recording not found' } } } });
  await session.clickButton('Back');
  await openDetail('r2');
  assert.equal(await detailState(), 'missing');
  assert.match(await pageText(session), /Not Found[\s\S]*Recording not found\./);
  await session.clickButton('Back');
  await waitForScreen(session, 'home');
  await fake.config({ apiOverrides: {} });
});

test('in the dark palette the same detail shows, with the dark colours', async () => {
  await closeApp(session);
  await driver.stop();
  await fake.config({ recordings, details, comments });
  driver = await Driver.start({ env: { GTK_THEME: 'Adwaita:dark' } });
  session = await startSignedIn(driver, fake, { user: alice });
  await openDetail('r1');
  await waitFor('the comments', async () => (await pageText(session)).includes('Comments (3)'));
  const page = await pageText(session);
  for (const want of ['Weekly sync with design', 'TL;DR', 'Action Items (1/2)', 'Key Takeaways', 'Decisions', 'Transcript', 'Open Full Detail in Web']) {
    assert.ok(page.includes(want), `"${want}" on the dark detail screen`);
  }
  assert.deepEqual(await colours(), { dark: true, page: 'rgb(15, 17, 20)', title: 'rgb(237, 237, 240)', mention: 'rgb(224, 51, 77)' });
  await assertNoRecordingDelete();
  await saveTopAndEnd('library-detail-dark');
});
