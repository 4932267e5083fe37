import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { options } from 'preact';
import { act } from 'preact/test-utils';
import { setToken } from '../api/ApiClient';
import { installFakeBridge, installFakeService, json } from '../testing/fakes';
import { mount, settle } from '../testing/render';
import { FAKE_TIMERS, settle as settleAll } from '../meetings/testing';
import { HomeScreen } from './HomeScreen';
import { RECORDINGS_CHANGED } from './upload';

const user = { id: 'u1', email: 'alice@example.com' };

function rowsAnswer(rows: Array<Record<string, unknown>>) {
  return installFakeService(async (req) => {
    const url = new URL(req.url);
    if (url.pathname === '/recordings' && url.searchParams.has('search')) return json({ recordings: [] });
    if (url.pathname === '/recordings') return json({ recordings: rows });
    return json({ error: 'no' }, 404);
  });
}

function home(onViewRecording = vi.fn()) {
  return mount(
    <HomeScreen
      user={user}
      onLogout={() => undefined}
      onNavigate={() => undefined}
      onViewRecording={onViewRecording}
      screenRecordingPermission="granted"
    />,
  );
}

beforeEach(() => {
  installFakeBridge();
  setToken('tok');
});
afterEach(() => {
  vi.unstubAllGlobals();
  document.body.innerHTML = '';
});

describe('home screen', () => {
  it('welcomes an account without recordings', async () => {
    rowsAnswer([]);
    const v = home();
    await settle();
    expect(v.text()).toContain('Welcome to Tally Fern AI!');
    expect(v.text()).toContain('Record audio, capture your screen, take screenshots, or upload files to get started.');
    v.unmount();
  });

  it('a row in progress shows its label and does not open; a ready image offers Link and Open but not Play', async () => {
    const view = vi.fn();
    rowsAnswer([
      { id: 'a', title: 'Being transcribed', status: 'transcribing', type: 'memo', durationSeconds: 30 },
      { id: 'b', title: 'A screenshot', status: 'ready', type: 'screenshot', mediaType: 'image', durationSeconds: 12 },
    ]);
    const v = home(view);
    await settle();
    const row = (id: string) => v.root.querySelector<HTMLElement>(`.recording-row[data-id="${id}"]`)!;
    expect(row('a').querySelector<HTMLElement>('.row-status')!.style.color).toBe('rgb(59, 130, 246)');
    expect(row('a').textContent).toContain('Transcribing');
    await act(async () => row('a').click());
    expect(view).not.toHaveBeenCalled();

    expect(row('b').querySelector('.row-duration')).toBeNull();
    await act(async () => {
      row('b').dispatchEvent(new MouseEvent('mouseenter'));
    });
    const actions = [...row('b').querySelectorAll<HTMLButtonElement>('.row-action')].map((b) => b.getAttribute('aria-label'));
    expect(actions).toEqual(['Link', 'Open']);
    await act(async () => row('b').click());
    expect(view).toHaveBeenCalledWith('b');
    v.unmount();
  });

  it('a search without matches shows "Results (0)" and no rows while the list has some', async () => {
    rowsAnswer([{ id: 'a', title: 'Something', status: 'ready', type: 'memo' }]);
    const v = home();
    await settle();
    const input = v.root.querySelector<HTMLInputElement>('.home-search')!;
    await act(async () => {
      input.value = 'nothing like it';
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await act(async () => {
      await new Promise((r) => setTimeout(r, 350));
    });
    await settle();
    expect(v.root.querySelector('.home-heading')!.textContent).toBe('Results (0)');
    expect(v.root.querySelectorAll('.recording-row')).toHaveLength(0);
    expect(v.root.querySelector('.home-tabs')).toBeNull();
    v.unmount();
  });
});

describe('the More menu', () => {
  it('closes on Escape and gives the focus back to "More"; other keys leave it open', async () => {
    rowsAnswer([]);
    const v = home();
    await settle();
    const more = v.root.querySelector<HTMLButtonElement>('.quick-actions button[aria-label="More"]')!;
    await act(async () => more.click());
    expect(v.root.querySelector('[role=menu]')).not.toBeNull();
    const press = async (key: string) => {
      const e = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
      await act(async () => {
        (document.activeElement ?? document.body).dispatchEvent(e);
      });
      return e;
    };
    expect((await press('Enter')).defaultPrevented).toBe(false);
    expect(v.root.querySelector('[role=menu]')).not.toBeNull();
    expect((await press('Escape')).defaultPrevented).toBe(true);
    expect(v.root.querySelector('[role=menu]')).toBeNull();
    expect(document.activeElement).toBe(more);
    // Closed, it no longer takes the key.
    expect((await press('Escape')).defaultPrevented).toBe(false);
    v.unmount();
  });
});

describe('home screen reloads', () => {
  const ago = (h: number) => new Date(Date.now() - h * 3_600_000).toISOString();
  const reload = async () => {
    window.dispatchEvent(new Event(RECORDINGS_CHANGED));
    await settle();
  };

  // Every element Preact goes over (drawn afresh or compared) while `fn` runs.
  async function diffedDuring(fn: () => Promise<void>): Promise<Array<{ type: unknown; props: Record<string, unknown> }>> {
    const seen: Array<{ type: unknown; props: Record<string, unknown> }> = [];
    const before = options.diffed;
    options.diffed = (vnode) => {
      seen.push(vnode as never);
      before?.(vnode);
    };
    try {
      await fn();
    } finally {
      options.diffed = before;
    }
    return seen;
  }

  it('draws nothing for a list that comes back as it was, and only the changed row for a change', async () => {
    const rows: Array<Record<string, unknown>> = ['a', 'b', 'c'].map((id, i) => ({
      id,
      title: `Recording ${id}`,
      status: 'ready',
      type: 'memo',
      durationSeconds: 60 + i,
      createdAt: ago(2 + i),
    }));
    const service = rowsAnswer(rows);
    const v = home();
    await settle();
    const listCalls = () => service.requests.filter((r) => new URL(r.url).pathname === '/recordings').length;
    let records: MutationRecord[] = [];
    const changes = new MutationObserver((found) => records.push(...found));
    const taken = () => {
      const all = [...records, ...changes.takeRecords()];
      records = [];
      return all;
    };
    changes.observe(v.root, { subtree: true, childList: true, attributes: true, characterData: true });

    expect((await diffedDuring(reload)).length).toBe(0);
    expect(listCalls()).toBe(2);
    expect(taken()).toEqual([]);

    rows[1] = { ...rows[1], title: 'Renamed at the service' };
    const diffed = await diffedDuring(reload);
    expect(listCalls()).toBe(3);
    // Only the renamed row is drawn again; the others are left as they were.
    const rowsDrawn = diffed.filter((n) => n.type === 'div' && typeof n.props['data-id'] === 'string').map((n) => n.props['data-id']);
    expect(rowsDrawn).toEqual(['b']);
    const touched = taken();
    expect(touched.length).toBeGreaterThan(0);
    const rowB = v.root.querySelector('.recording-row[data-id="b"]')!;
    expect(touched.every((m) => rowB.contains(m.target))).toBe(true);
    expect(rowB.textContent).toContain('Renamed at the service');
    changes.disconnect();
    v.unmount();
  });
});

describe('home screen ages', () => {
  const T0 = Date.parse('2027-01-04T12:00:00Z');
  const iso = (ms: number) => new Date(ms).toISOString();
  const meta = (v: { root: HTMLElement }, id: string) => v.root.querySelector(`.recording-row[data-id="${id}"] .row-meta`)?.textContent;
  const pass = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

  beforeEach(() => {
    vi.useFakeTimers(FAKE_TIMERS);
    vi.setSystemTime(T0);
  });
  afterEach(() => vi.useRealTimers());

  function service(list: Array<Record<string, unknown>>, found: () => Array<Record<string, unknown>>) {
    return installFakeService(async (req) => {
      const url = new URL(req.url);
      if (url.pathname === '/recordings' && url.searchParams.has('search')) return json({ recordings: found() });
      if (url.pathname === '/recordings') return json({ recordings: list });
      return json({ error: 'no' }, 404);
    });
  }

  it('a search result reads its age as of the search, though the list\'s own ages have not moved', async () => {
    // A month-old meeting: its label reads the same for days.
    let created = 0;
    service([{ id: 'old', title: 'Old meeting', type: 'meeting', status: 'ready', createdAt: iso(T0 - 30 * 86_400_000) }], () => [
      { id: 'memo', title: 'Fresh memo', type: 'memo', status: 'ready', createdAt: iso(created) },
    ]);
    const v = home();
    await act(() => settleAll());
    expect(meta(v, 'old')).toBe('Meeting · Dec 5');

    await pass(120_000);
    created = Date.now() - 133_000;
    const input = v.root.querySelector<HTMLInputElement>('.home-search')!;
    await act(async () => {
      input.value = 'memo';
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await pass(300);
    await act(() => settleAll());
    expect(v.root.querySelector('.home-heading')!.textContent).toBe('Results (1)');
    expect(meta(v, 'memo')).toBe('Memo · 2m ago');
    v.unmount();
  });

  it('an age turns on its own when its text changes, and only that text is drawn again', async () => {
    const svc = service(
      [
        { id: 'new', title: 'New memo', type: 'memo', status: 'ready', createdAt: iso(T0 - 50_000) },
        { id: 'old', title: 'Old memo', type: 'memo', status: 'ready', createdAt: iso(T0 - 3 * 3_600_000) },
      ],
      () => [],
    );
    const v = home();
    await act(() => settleAll());
    expect(meta(v, 'new')).toBe('Memo · Just now');
    const loads = svc.requests.length;
    const seen: MutationRecord[] = [];
    const changes = new MutationObserver((found) => seen.push(...found));
    changes.observe(v.root, { subtree: true, childList: true, characterData: true, attributes: true });

    await pass(9_000);
    expect(meta(v, 'new')).toBe('Memo · Just now');
    await pass(1_100);
    expect(meta(v, 'new')).toBe('Memo · 1m ago');
    expect(meta(v, 'old')).toBe('Memo · 3h ago');
    expect(svc.requests.length).toBe(loads); // no reload brought it
    const line = v.root.querySelector('.recording-row[data-id="new"] .row-meta')!;
    const touched = [...seen, ...changes.takeRecords()];
    expect(touched.length).toBeGreaterThan(0);
    expect(touched.every((m) => line.contains(m.target))).toBe(true);
    changes.disconnect();
    v.unmount();
  });
});
