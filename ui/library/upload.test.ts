import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setToken } from '../api/ApiClient';
import { FakeBridge, FakeXhr, installFakeBridge, installFakeService, installFakeXhr, json } from '../testing/fakes';
import {
  RECORDINGS_CHANGED,
  UPLOAD_SCREEN_PROGRESS,
  announceRecordingsChanged,
  pagePut,
  plainPut,
  putWithProgress,
  runUploadSequence,
  uploadLocalFile,
  wholeSeconds,
} from './upload';

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge();
  setToken('tok');
  installFakeXhr();
});
afterEach(() => {
  vi.unstubAllGlobals();
});

function serviceWith(answers: Record<string, () => Response>) {
  return installFakeService(async (req) => {
    const path = new URL(req.url).pathname.replace(/^\//, '');
    const a = answers[`${req.method} ${path}`];
    return a ? a() : json({ error: 'unexpected' }, 500);
  });
}

const okService = () =>
  serviceWith({
    'POST recordings': () => json({ recording: { id: 'r1' } }),
    'POST recordings/presign': () => json({ uploadUrl: 'http://storage.test/put/r1?sig=x' }),
    'POST processing/start': () => json({ ok: true }),
  });

async function tick() {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
}

describe('upload sequence', () => {
  it('creates, presigns, puts with progress, then starts processing', async () => {
    const svc = okService();
    const progress: number[] = [];
    const done = runUploadSequence({
      recording: { title: 'Notes', durationSeconds: 3, type: 'upload', mediaType: 'document' },
      contentType: 'application/pdf',
      put: pagePut(new Blob(['abc'])),
      plan: UPLOAD_SCREEN_PROGRESS,
      onProgress: (p) => progress.push(p),
    });
    await tick();
    const xhr = FakeXhr.last!;
    expect(xhr.method).toBe('PUT');
    expect(xhr.url).toBe('http://storage.test/put/r1?sig=x');
    expect(xhr.headers).toEqual({ 'Content-Type': 'application/pdf' });
    xhr.progress(1, 4);
    xhr.progress(3, 4);
    xhr.answer(200);
    expect(await done).toBe('r1');
    expect(progress).toEqual([20, 30, 43, 68, 85, 100]);
    const bodies = svc.requests.map((r) => `${r.method} ${new URL(r.url).pathname}`);
    expect(bodies).toEqual(['POST /recordings', 'POST /recordings/presign', 'POST /processing/start']);
  });

  it.each([
    [403, 'Upload failed: 403'],
    [500, 'Upload failed: 500'],
  ])('a PUT answered %i fails with "%s" and starts no processing', async (status, text) => {
    const svc = okService();
    const done = runUploadSequence({
      recording: { title: 't', durationSeconds: 1, type: 'upload' },
      contentType: 'audio/m4a',
      put: pagePut(new Blob(['x'])),
    });
    await tick();
    FakeXhr.last!.answer(status);
    await expect(done).rejects.toThrow(text);
    expect(svc.requests.some((r) => r.url.endsWith('/processing/start'))).toBe(false);
  });

  it('a PUT that fails in transport is a "Network error"', async () => {
    const p = putWithProgress('http://x/put', 'image/png', new Blob(['x']));
    FakeXhr.last!.onerror!();
    await expect(p).rejects.toThrow('Network error');
  });

  it('a refused create ends the sequence with the service message and asks for no URL', async () => {
    const svc = serviceWith({ 'POST recordings': () => json({ error: 'Quota exceeded' }, 402) });
    await expect(
      runUploadSequence({
        recording: { title: 't', durationSeconds: 1, type: 'upload' },
        contentType: 'audio/m4a',
        put: pagePut(new Blob(['x'])),
      }),
    ).rejects.toThrow('Quota exceeded');
    expect(svc.requests).toHaveLength(1);
  });

  it('the clipboard PUT ignores the answer status but stops on a transport failure', async () => {
    const calls: string[] = [];
    installFakeService(async (req) => {
      calls.push(`${req.method} ${new URL(req.url).pathname}`);
      if (req.url.endsWith('/recordings')) return json({ recording: { id: 'c1' } });
      if (req.url.endsWith('/presign')) return json({ uploadUrl: 'http://storage.test/c1' });
      if (req.url.startsWith('http://storage.test')) return new Response('denied', { status: 403 });
      return json({});
    });
    const recording = { title: 'Clipboard', durationSeconds: 0, type: 'screenshot' as const, mediaType: 'image' as const };
    expect(await runUploadSequence({ recording, contentType: 'image/png', put: plainPut(new Blob(['p'])) })).toBe('c1');
    expect(calls.at(-1)).toBe('POST /processing/start');

    calls.length = 0;
    vi.stubGlobal('fetch', async (input: RequestInfo | URL) => {
      const url = String(input);
      calls.push(url);
      if (url.endsWith('/recordings')) return json({ recording: { id: 'c2' } });
      if (url.endsWith('/presign')) return json({ uploadUrl: 'http://storage.test/c2' });
      throw new TypeError('Load failed');
    });
    await expect(runUploadSequence({ recording, contentType: 'image/png', put: plainPut(new Blob(['p'])) })).rejects.toThrow(
      'Network error',
    );
    expect(calls.some((u) => u.endsWith('/processing/start'))).toBe(false);
  });
});

describe('local files', () => {
  it.each([
    ['audio', 12.2, { title: 'a', durationSeconds: 13, type: 'memo' }, 'audio/wav'],
    ['video', 0.4, { title: 'a', durationSeconds: 1, type: 'meeting', mediaType: 'video' }, 'video/mp4'],
  ] as const)('the %s form puts the file natively', async (form, seconds, created, contentType) => {
    const sent: Array<{ path: string; body: unknown }> = [];
    vi.stubGlobal('fetch', async (input: RequestInfo | URL, init?: RequestInit) => {
      const path = new URL(String(input)).pathname;
      sent.push({ path, body: JSON.parse(String(init?.body)) });
      if (path === '/recordings') return json({ recording: { id: 7 } });
      if (path === '/recordings/presign') return json({ uploadUrl: 'http://storage.test/7' });
      return json({});
    });
    bridge.answers.upload_file_to_presigned_url = () => null;
    expect(await uploadLocalFile(form, { filePath: '/data/x.wav', title: 'a', durationSeconds: seconds })).toBe('7');
    expect(sent.map((s) => s.body)).toEqual([created, { recordingId: '7', contentType }, { recordingId: '7' }]);
    expect(bridge.calls.find(([c]) => c === 'upload_file_to_presigned_url')![1]).toEqual({
      filePath: '/data/x.wav',
      uploadUrl: 'http://storage.test/7',
      contentType,
    });
  });

  it('a native PUT error reaches the caller unchanged and starts no processing', async () => {
    const svc = okService();
    bridge.answers.upload_file_to_presigned_url = () => {
      throw 'Upload failed (HTTP 403)';
    };
    await expect(uploadLocalFile('audio', { filePath: '/f.wav', title: 't', durationSeconds: 2 })).rejects.toBe(
      'Upload failed (HTTP 403)',
    );
    expect(svc.requests.some((r) => r.url.endsWith('/processing/start'))).toBe(false);
  });

  it.each([
    [0, 1],
    [0.01, 1],
    [1, 1],
    [1.0001, 2],
    [59.5, 60],
    [Number.NaN, 1],
  ])('%f seconds are sent as %i', (s, whole) => {
    expect(wholeSeconds(s)).toBe(whole);
  });

  it.each([
    [0, 0],
    [0.01, 1],
    [12.2, 13],
    [Number.NaN, 0],
  ])('without the minimum, %f seconds are sent as %i', (s, whole) => {
    expect(wholeSeconds(s, 0)).toBe(whole);
  });
});

it('announces a changed list on the window', () => {
  const seen = vi.fn();
  window.addEventListener(RECORDINGS_CHANGED, seen);
  announceRecordingsChanged();
  window.removeEventListener(RECORDINGS_CHANGED, seen);
  expect(seen).toHaveBeenCalledTimes(1);
});
