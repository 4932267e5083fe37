import { describe, expect, it, vi } from 'vitest';
import { DICTATE_MODE_KEY } from './DictationController';
import type { DictationMode } from './types';
import {
  START_ERROR,
  bridge,
  count,
  deferred,
  installDictationBench,
  log,
  make,
  names,
  press,
  reporter,
  settle,
  states,
} from './dictationTesting';

installDictationBench();

describe('engine setting', () => {
  it.each([
    [null, 'standard'],
    ['standard', 'standard'],
    ['live', 'live'],
    ['cloud', 'cloud'],
    ['Cloud', 'standard'],
    ['native', 'standard'],
    ['', 'standard'],
  ])('stored %s gives %s', async (stored, want) => {
    if (stored !== null) localStorage.setItem(DICTATE_MODE_KEY, stored);
    expect((await make()).status.mode).toBe(want);
  });

  it('unreadable storage gives the default engine; setMode stores and publishes', async () => {
    const broken = { getItem: () => { throw new DOMException('denied'); }, setItem: () => { throw new DOMException('denied'); } };
    const c = await make({ storage: () => broken as unknown as Storage, defaultMode: 'live' });
    expect(c.status.mode).toBe('live');
    c.setMode('cloud');
    expect(c.status.mode).toBe('cloud');

    const d = await make();
    d.setMode('live');
    expect(localStorage.getItem(DICTATE_MODE_KEY)).toBe('live');
    expect(d.status.mode).toBe('live');
    d.setMode('bogus' as DictationMode);
    expect(d.status.mode).toBe('live');
  });
});

describe('toggle', () => {
  it('does nothing while nobody is signed in', async () => {
    const c = await make({ enabled: false });
    await press();
    expect(names()).toEqual([]);
    expect(c.status.state).toBe('idle');
    c.setEnabled(true);
    await press();
    expect(c.status.state).toBe('error');
  });

  it('standard engine here: starting, then the start error; the next press cleans up, waits 250 ms and fails again', async () => {
    const c = await make();
    const seen = states(c);
    await press();
    expect(seen).toEqual(['starting', 'error']);
    expect(c.status.errorMessage).toBe(`Failed to start: ${START_ERROR}`);
    expect(names()).toEqual(['dictate_check_accessibility', 'dictate_model_status', 'dictate_start']);
    expect(reporter.exception).toHaveBeenCalledWith(START_ERROR, { feature: 'dictate-anywhere', phase: 'start' });

    bridge.calls.length = 0;
    await press();
    expect(c.status.state).toBe('starting');
    expect(c.status.errorMessage).toBeNull();
    expect(names()).toEqual(['dictate_live_stop', 'dictate_cancel']);
    // A press during the wait has nothing to do.
    await press();
    await vi.advanceTimersByTimeAsync(249);
    expect(names()).toEqual(['dictate_live_stop', 'dictate_cancel']);
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(names()).toEqual([
      'dictate_live_stop',
      'dictate_cancel',
      'dictate_check_accessibility',
      'dictate_model_status',
      'dictate_start',
    ]);
    expect(c.status.state).toBe('error');
    expect(c.status.errorMessage).toBe(`Failed to start: ${START_ERROR}`);
  });

  it.each([
    ['accessibility refused', { dictate_check_accessibility: () => false }, 'permission-needed',
      'Accessibility permission required to paste', { needsAccessibility: true, needsModel: false }],
    ['model missing', { dictate_model_status: () => ({ available: false, loaded: false, path: null, size_bytes: null }) },
      'permission-needed', 'Speech model is missing. Reinstall Tally Fern.', { needsAccessibility: false, needsModel: true }],
    ['accessibility check failing', { dictate_check_accessibility: () => { throw 'boom'; } }, 'error',
      'Permission check failed: boom', { needsAccessibility: false, needsModel: false }],
    ['model check failing', { dictate_model_status: () => { throw 'disk'; } }, 'error',
      'Model check failed: disk', { needsAccessibility: false, needsModel: false }],
  ])('standard engine, %s', async (_name, answers, state, message, flags) => {
    Object.assign(bridge.answers, answers);
    const c = await make();
    await press();
    expect(c.status).toMatchObject({ state, errorMessage: message, ...flags });
    expect(count('dictate_start')).toBe(0);
  });

  it('from permission-needed a press begins again from idle', async () => {
    bridge.answers.dictate_model_status = () => ({ available: false });
    const c = await make();
    await press();
    expect(c.status.state).toBe('permission-needed');
    bridge.answers.dictate_model_status = () => ({ available: true });
    bridge.calls.length = 0;
    const seen = states(c);
    await press();
    expect(seen).toEqual(['idle', 'starting', 'error']);
    expect(names()).toEqual(['dictate_check_accessibility', 'dictate_model_status', 'dictate_start']);
    expect(c.status.needsModel).toBe(true);
  });

  it('records with a 50 ms level poll, then transcribes and pastes on the next press', async () => {
    bridge.answers.dictate_start = () => null;
    let level = 0.05;
    bridge.answers.dictate_current_rms = () => level;
    bridge.answers.dictate_stop_and_paste = () => ({
      transcribe: { text: 'hello there', audio_duration_ms: 900, inference_ms: 120, samples: 14400 },
      paste: { pasted: true, secure_input: false, clipboard_saved: true, latency_ms: 95, error: 'Foreground restore not implemented on this platform' },
    });
    const c = await make({ restoreDelayMs: 700 });
    await press();
    expect(c.status).toMatchObject({ state: 'recording', audioLevel: 0, durationMs: 0 });
    expect(reporter.breadcrumb).toHaveBeenCalledWith({ category: 'dictate', message: 'session started', level: 'info' });
    await vi.advanceTimersByTimeAsync(49);
    expect(count('dictate_current_rms')).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(c.status).toMatchObject({ audioLevel: 0.05, durationMs: 1200 });
    level = 0.3;
    await vi.advanceTimersByTimeAsync(100);
    expect(count('dictate_current_rms')).toBe(3);
    expect(count('dictate_current_duration_ms')).toBe(3);
    expect(c.status.audioLevel).toBe(0.3);

    await press();
    expect(bridge.calls.find(([n]) => n === 'dictate_stop_and_paste')![1]).toEqual({ restoreClipboardMs: 700 });
    expect(c.status).toMatchObject({ state: 'idle', errorMessage: null, lastTranscript: 'hello there', audioLevel: 0 });
    expect(reporter.breadcrumb).toHaveBeenLastCalledWith({
      category: 'dictate',
      message: 'stop_and_paste completed',
      level: 'info',
      data: { audio_duration_ms: 900, inference_ms: 120, samples: 14400, paste_latency_ms: 95, pasted: true, secure_input: false },
    });
    await vi.advanceTimersByTimeAsync(500);
    expect(count('dictate_current_rms')).toBe(3);
  });

  it.each([
    ['a blank transcript', { transcribe: { text: '  ' }, paste: null }, 'idle', 'Nothing to paste', null],
    ['secure input', { transcribe: { text: 'hi' }, paste: { pasted: false, secure_input: true, latency_ms: 0, error: null } },
      'error', 'Secure Input is enabled', 'hi'],
    ['secure input with a text', { transcribe: { text: 'hi' }, paste: { pasted: false, secure_input: true, latency_ms: 0, error: 'blocked' } },
      'error', 'blocked', 'hi'],
    ['a failed paste', { transcribe: { text: 'hi' }, paste: { pasted: false, secure_input: false, latency_ms: 0, error: 'Failed to write clipboard: x' } },
      'error', 'Failed to write clipboard: x', 'hi'],
    ['a paste whose pasted is null', { transcribe: { text: 'hi' }, paste: { pasted: null, secure_input: false, latency_ms: 0, error: null } },
      'error', 'Paste failed', 'hi'],
    ['a missing paste with a text', { transcribe: { text: 'hi' }, paste: null }, 'error', 'Paste failed', 'hi'],
  ])('a stop with %s', async (_name, answer, state, message, transcript) => {
    bridge.answers.dictate_start = () => null;
    bridge.answers.dictate_stop_and_paste = () => answer;
    const c = await make();
    await press();
    await press();
    expect(c.status).toMatchObject({ state, errorMessage: message, lastTranscript: transcript });
    const failedPaste = state === 'error' && !answer.paste?.secure_input;
    expect(reporter.message).toHaveBeenCalledTimes(failedPaste ? 1 : 0);
    if (failedPaste) {
      expect(reporter.message).toHaveBeenCalledWith('Dictate paste failed', {
        level: 'warning',
        tags: { feature: 'dictate-anywhere' },
        extra: { error: answer.paste?.error ?? null },
      });
    }
  });

  it('a rejected stop is a transcription failure', async () => {
    bridge.answers.dictate_start = () => null;
    const c = await make();
    await press();
    await press();
    expect(c.status).toMatchObject({ state: 'error', errorMessage: 'Transcription failed: No active dictation session' });
    expect(reporter.exception).toHaveBeenCalledWith('No active dictation session', { feature: 'dictate-anywhere', phase: 'transcribe' });
  });

  it('Native engine: each press sends the shortcut; the stop returns to idle even when it fails', async () => {
    const c = await make({}, 'live');
    await press();
    expect(c.status.state).toBe('live-listening');
    expect(names()).toEqual(['dictate_check_accessibility', 'dictate_native_toggle']);
    bridge.answers.dictate_native_toggle = () => {
      throw 'xdo gone';
    };
    await press();
    expect(count('dictate_native_toggle')).toBe(2);
    expect(c.status).toMatchObject({ state: 'idle', errorMessage: null, lastTranscript: null, livePartial: '' });
    expect(log.warn).toHaveBeenCalledWith('[dictate] native dictation stop failed:', 'xdo gone');
    expect(reporter.breadcrumb.mock.calls.map(([b]) => b.message)).toEqual(['native dictation started', 'native dictation stopped']);

    // A start that fails, and the press after it.
    await press();
    expect(c.status).toMatchObject({ state: 'error', errorMessage: 'Failed to start dictation: xdo gone' });
    bridge.answers.dictate_native_toggle = () => true;
    const seen = states(c);
    await press();
    expect(seen).toEqual(['idle', 'starting', 'live-listening']);
  });

  it('a press while a stop is on its way has nothing to do', async () => {
    const c = await make({}, 'live');
    await press();
    const stops = deferred('dictate_native_toggle');
    await press();
    await press();
    expect(stops).toHaveLength(1);
    stops[0].resolve(true);
    await settle();
    expect(c.status.state).toBe('idle');
  });

  it('cloud engine without a token getter, without a token and with a failing one', async () => {
    const none = await make({ getToken: undefined }, 'cloud');
    await press();
    expect(none.status).toMatchObject({ state: 'error', errorMessage: 'Cloud dictation requires authentication — sign in first.' });
    none.dispose();

    for (const [getToken, message] of [
      [async () => null, 'Sign in to use Cloud dictation.'],
      [async () => '', 'Sign in to use Cloud dictation.'],
      [async () => Promise.reject('keyring locked'), 'Auth failed: keyring locked'],
    ] as const) {
      const c = await make({ getToken }, 'cloud');
      await press();
      expect(c.status).toMatchObject({ state: 'error', errorMessage: message });
      c.dispose();
    }
    expect(count('dictate_stream_start')).toBe(0);
  });

  it('cloud engine: "starting" before the token is read, so a second press opens no second stream', async () => {
    let giveToken!: (t: string) => void;
    const c = await make({ getToken: () => new Promise<string>((r) => (giveToken = r)) }, 'cloud');
    await press();
    expect(c.status.state).toBe('starting');
    await press();
    await press();
    giveToken('tok');
    await settle();
    expect(bridge.calls.filter(([n]) => n === 'dictate_stream_start')).toEqual([['dictate_stream_start', { token: 'tok' }]]);
    expect(c.status.state).toBe('live-listening');
    await press();
    expect(count('dictate_stream_stop')).toBe(1);
    expect(c.status).toMatchObject({ state: 'idle', livePartial: '', lastTranscript: null });
    expect(reporter.breadcrumb.mock.calls.map(([b]) => b.message)).toEqual(['cloud streaming started', 'cloud streaming stopped']);
  });

  it('cloud engine: a slot still held fails the start; the next press stops the stream, waits 150 ms and starts cleanly', async () => {
    let held = true;
    bridge.answers.dictate_stream_start = () => {
      if (held) throw 'A dictation session is already running';
      return null;
    };
    bridge.answers.dictate_stream_stop = () => {
      held = false;
      return null;
    };
    const c = await make({}, 'cloud');
    await press();
    expect(c.status).toMatchObject({
      state: 'error',
      errorMessage: 'Failed to start cloud dictation: A dictation session is already running',
    });
    expect(reporter.exception).toHaveBeenCalledWith('A dictation session is already running', {
      feature: 'dictate-anywhere',
      phase: 'cloud-start',
    });
    bridge.calls.length = 0;
    await press();
    expect(names()).toEqual(['dictate_stream_stop']);
    expect(c.status.state).toBe('starting');
    await vi.advanceTimersByTimeAsync(149);
    expect(count('dictate_stream_start')).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(names()).toEqual(['dictate_stream_stop', 'dictate_stream_start']);
    expect(c.status.state).toBe('live-listening');
  });

  it('a cancel during the error row\'s wait wins', async () => {
    const c = await make();
    await press();
    await press();
    await c.cancel();
    await vi.advanceTimersByTimeAsync(300);
    expect(count('dictate_start')).toBe(1);
    expect(c.status.state).toBe('idle');
  });
});

describe('stream errors', () => {
  it.each([
    [{ reason: 'daily_limit_reached' }, 'Daily dictation limit reached — try again tomorrow.'],
    [{ reason: 'session_limit' }, 'Session ended at the 10-minute limit.'],
    [{ reason: 'network', message: 'connection timed out' }, 'connection timed out'],
    [{ reason: 'network' }, "Couldn't reach the dictation service."],
    [{ reason: 'unknown', message: 'overloaded' }, 'overloaded'],
    [{ reason: 'weird' }, 'weird'],
    [{ message: 'recognizer exploded' }, 'recognizer exploded'],
    [{}, 'Unknown error'],
    [null, 'Unknown error'],
  ])('%j shows %s and stops the cloud stream', async (payload, message) => {
    const c = await make({}, 'cloud');
    await press();
    bridge.fire('dictate-live://error', payload);
    await settle();
    expect(c.status).toMatchObject({ state: 'error', errorMessage: message });
    expect(count('dictate_stream_stop')).toBe(1);
  });

  it.each(['Cancelled by user', 'No speech detected', 'kAFAssistantErrorDomain 1110', 'err 1101', 'code 301'])(
    'the transient recognizer error %s is ignored',
    async (message) => {
      const c = await make({}, 'live');
      await press();
      bridge.fire('dictate-live://error', { message });
      await settle();
      expect(c.status.state).toBe('live-listening');
      expect(log.log).toHaveBeenCalledWith('[dictate/live] ignoring transient recognizer error:', message);
    },
  );

  it('with another engine the error shows without touching a stream', async () => {
    const c = await make({}, 'live');
    bridge.fire('dictate-live://error', { reason: 'network' });
    await settle();
    expect(c.status.state).toBe('error');
    expect(count('dictate_stream_stop')).toBe(0);
  });
});

describe('life of the controller', () => {
  it('warms the model up once, 30 s after creation, and logs a failure', async () => {
    bridge.answers.dictate_warmup_model = () => {
      throw 'Whisper model file not found at /m. Did the bundle ship correctly?';
    };
    await make({ enabled: false });
    await vi.advanceTimersByTimeAsync(29_999);
    expect(count('dictate_warmup_model')).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(count('dictate_warmup_model')).toBe(1);
    expect(log.warn).toHaveBeenCalledWith('[dictate] warmup failed:', 'Whisper model file not found at /m. Did the bundle ship correctly?');
    await vi.advanceTimersByTimeAsync(120_000);
    expect(count('dictate_warmup_model')).toBe(1);
  });

  it('ending it stops the warm-up, the events and the level poll', async () => {
    bridge.answers.dictate_start = () => null;
    const c = await make();
    await press();
    expect(c.status.state).toBe('recording');
    c.dispose();
    const before = bridge.calls.length;
    await press();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(bridge.calls.length).toBe(before);
  });

  it('a hotkey conflict sets its flag; "dictate://cancel" cancels', async () => {
    bridge.answers.dictate_start = () => null;
    const c = await make();
    bridge.fire('dictate://hotkey-conflict', 'Ctrl+Shift+Space is taken');
    await settle();
    expect(c.status.hotkeyConflict).toBe(true);
    expect(log.warn).toHaveBeenCalledWith('[dictate] hotkey conflict:', 'Ctrl+Shift+Space is taken');
    await press();
    expect(c.status.state).toBe('recording');
    bridge.fire('dictate://cancel', {});
    await settle();
    expect(c.status).toMatchObject({ state: 'idle', audioLevel: 0, durationMs: 0 });
    expect(names().slice(-3)).toEqual(['dictate_cancel', 'dictate_live_stop', 'dictate_stream_stop']);
    const polls = count('dictate_current_rms');
    await vi.advanceTimersByTimeAsync(500);
    expect(count('dictate_current_rms')).toBe(polls);
  });

  it('a failure to subscribe is logged and the listeners made so far stay', async () => {
    const real = window.__TALLYFERN__!;
    let n = 0;
    Object.defineProperty(window, '__TALLYFERN__', {
      configurable: true,
      writable: true,
      value: { ...real, listen: (e: string, h: never) => (++n === 3 ? Promise.reject('no bus') : real.listen(e, h)) },
    });
    bridge.answers.dictate_start = () => null;
    const c = await make();
    expect(log.error).toHaveBeenCalledWith('[dictate] failed to set up event listeners:', 'no bus');
    await press();
    expect(c.status.state).toBe('recording');
  });
});
