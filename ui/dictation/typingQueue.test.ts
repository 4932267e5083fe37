import { describe, expect, it, vi } from 'vitest';
import { SECURE_INPUT_TYPING } from './DictationController';
import {
  TYPED,
  bridge,
  count,
  deferred,
  installDictationBench,
  log,
  make,
  names,
  press,
  reporter,
  result,
  settle,
  typed,
} from './dictationTesting';
import { commonPrefixLength } from './typingQueue';

installDictationBench();

describe('typing queue', () => {
  async function listeningCloud() {
    const c = await make({}, 'cloud');
    await press();
    expect(c.status.state).toBe('live-listening');
    return c;
  }

  it('types only the new tail; segments join exactly as they come', async () => {
    const c = await listeningCloud();
    result('Hel');
    result('Hello wor');
    result('Hello world');
    await settle();
    result('Hello world.', true);
    result('Next');
    await settle();
    expect(typed).toEqual(['Hel', 'lo wor', 'ld', '.', 'Next']);
    expect(typed.join('')).toBe('Hello world.Next');
    expect(c.status.livePartial).toBe('Hello world.Next');
  });

  it('pieces go out one at a time, in order', async () => {
    await listeningCloud();
    const calls = deferred('dictate_type_text');
    result('Hel');
    result('Hello wor');
    result('Hello world');
    await settle();
    expect(calls.map((p) => p.args.text)).toEqual(['Hel']);
    calls[0].resolve(TYPED);
    await settle();
    expect(calls.map((p) => p.args.text)).toEqual(['Hel', 'lo wor']);
    calls[1].resolve(TYPED);
    await settle();
    calls[2].resolve(TYPED);
    await settle();
    expect(calls.map((p) => p.args.text)).toEqual(['Hel', 'lo wor', 'ld']);
  });

  it('a revision of typed text types nothing; the next result types only what is new', async () => {
    await listeningCloud();
    result('Hello world');
    await settle();
    result('Hello word');
    await settle();
    expect(typed).toEqual(['Hello world']);
    result('Hello words');
    await settle();
    expect(typed).toEqual(['Hello world', 's']);
  });

  it.each([
    ['rejected', () => Promise.reject('type task panicked: x')],
    ['not typed', () => ({ typed: false, secure_input: false, skipped_self: false, error: 'Failed to type text: gone' })],
    ['skipped (focus on this app)', () => ({ typed: false, secure_input: false, skipped_self: true, error: null })],
  ])('a piece that was %s rolls back with every piece behind it; later results type what is missing', async (_n, failure) => {
    const c = await listeningCloud();
    const calls = deferred('dictate_type_text');
    result('Hel');
    await settle();
    result('Hello wor');
    result('Hello world');
    await settle();
    expect(calls).toHaveLength(1);
    calls[0].resolve(failure());
    await settle();
    // The queue was emptied: nothing more went out.
    expect(calls).toHaveLength(1);
    bridge.answers.dictate_type_text = ({ text }) => {
      typed.push(String(text));
      return TYPED;
    };
    result('Hello world.', true);
    await settle();
    expect(typed).toEqual(['Hello world.']);
    expect(c.status.state).toBe('live-listening');
  });

  it('a failure after typed pieces takes off only what was not typed', async () => {
    await listeningCloud();
    const calls = deferred('dictate_type_text');
    result('Hel');
    await settle();
    calls[0].resolve(TYPED);
    result('Hello wor');
    await settle();
    result('Hello world');
    await settle();
    expect(calls.map((p) => p.args.text)).toEqual(['Hel', 'lo wor']);
    calls[1].resolve({ typed: false, secure_input: false, skipped_self: false, error: 'x' });
    await settle();
    bridge.answers.dictate_type_text = ({ text }) => {
      typed.push(String(text));
      return TYPED;
    };
    result('Hello world!');
    await settle();
    expect(typed).toEqual(['lo world!']);
  });

  it('secure input stops the stream and shows the error; the piece counts as typed', async () => {
    const c = await listeningCloud();
    bridge.answers.dictate_type_text = () => ({ typed: false, secure_input: true, skipped_self: false, error: null });
    result('secret');
    await settle();
    expect(c.status).toMatchObject({ state: 'error', errorMessage: SECURE_INPUT_TYPING });
    expect(count('dictate_stream_stop')).toBe(1);
  });

  it('after the stop, queued pieces are typed to the end and later results are ignored', async () => {
    const c = await listeningCloud();
    const calls = deferred('dictate_type_text');
    result('one');
    await settle();
    result('one two');
    await press();
    expect(c.status.state).toBe('idle');
    calls[0].resolve(TYPED);
    await settle();
    calls[1].resolve(TYPED);
    result('one two three');
    await settle();
    expect(calls.map((p) => p.args.text)).toEqual(['one', ' two']);
  });

  it('cancel empties the queue and a new dictation starts afresh', async () => {
    const c = await listeningCloud();
    const calls = deferred('dictate_type_text');
    result('stale');
    await settle();
    result('stale text');
    await c.cancel();
    expect(names().slice(-3)).toEqual(['dictate_cancel', 'dictate_live_stop', 'dictate_stream_stop']);
    calls[0].resolve(TYPED);
    await press();
    result('fresh');
    await settle();
    expect(calls.map((p) => p.args.text)).toEqual(['stale', 'fresh']);
  });
});

describe('Native engine results', () => {
  async function listeningNative() {
    const c = await make({}, 'live');
    await press();
    expect(c.status.state).toBe('live-listening');
    return c;
  }

  it('a final restarts the segment; text that repeats the anchor is not typed again; finals within 1200 ms restart once', async () => {
    const c = await listeningNative();
    result('Hello');
    await settle();
    result('Hello there', true);
    await settle();
    expect(typed).toEqual(['Hello', ' there', ' ']);
    expect(count('dictate_live_restart_segment')).toBe(1);
    expect(log.log).toHaveBeenCalledWith('[dictate/live] restart segment (final), committed=12');

    result('Hello there');
    result('Hello there  ');
    await settle();
    expect(typed).toEqual(['Hello', ' there', ' ']);
    result('Hello there how', true);
    await settle();
    expect(typed).toEqual(['Hello', ' there', ' ', 'how']);
    expect(c.status.livePartial).toBe('Hello there how');
    // Within 1200 ms of the last restart: no second restart.
    expect(count('dictate_live_restart_segment')).toBe(1);
    await vi.advanceTimersByTimeAsync(1200);
    result('Hello there how are you', true);
    await settle();
    expect(count('dictate_live_restart_segment')).toBe(2);
  });

  it('an implicit restart types a space, then the new segment', async () => {
    const c = await listeningNative();
    result('one two three');
    await settle();
    result('four');
    await settle();
    expect(typed).toEqual(['one two three', ' ', 'four']);
    expect(c.status.livePartial).toBe('one two three four');
    expect(log.log).toHaveBeenCalledWith('[dictate/live] implicit segment restart detected — typed=13 new=4');
  });

  it('a revision resumes typing at the next word boundary', async () => {
    await listeningNative();
    result('the quick brwn');
    await settle();
    result('the quick brown fox');
    await settle();
    expect(typed).toEqual(['the quick brwn', ' fox']);
  });

  it('a failing segment restart tries a full session restart and reports when that fails too', async () => {
    bridge.answers.dictate_live_restart_segment = () => {
      throw 'no session';
    };
    await listeningNative();
    result('hi', true);
    await settle();
    expect(count('dictate_live_stop')).toBe(1);
    await vi.advanceTimersByTimeAsync(250);
    await settle();
    expect(count('dictate_live_start')).toBe(1);
    expect(reporter.exception).toHaveBeenCalledWith('Live mode is only supported on macOS in v1', {
      feature: 'dictate-anywhere',
      phase: 'live-restart-fallback',
    });
    // The next restart is not held back.
    result('hi there', true);
    await settle();
    expect(count('dictate_live_restart_segment')).toBe(2);
  });

  it('a new Native dictation starts from nothing typed and no segment', async () => {
    await listeningNative();
    result('Hello there', true);
    await settle();
    await press();
    await press();
    typed.length = 0;
    result('Hello there');
    await settle();
    expect(typed).toEqual(['Hello there']);
  });

  it('results outside a dictation, or while the standard engine records, are ignored', async () => {
    const c = await make({}, 'live');
    result('early');
    c.setMode('cloud');
    result('early cloud');
    await settle();
    expect(c.status.livePartial).toBe('');
    c.setMode('standard');
    bridge.answers.dictate_start = () => null;
    await press();
    expect(c.status.state).toBe('recording');
    result('standard');
    await settle();
    expect(typed).toEqual([]);
    expect(c.status.livePartial).toBe('');
  });
});

describe('commonPrefixLength', () => {
  it.each([
    ['', '', 0],
    ['abc', 'abd', 2],
    ['abc', 'abc', 3],
    ['ab', 'abc', 2],
    ['x', 'y', 0],
    ['😀a', '😀b', 2],
  ])('%s / %s -> %i', (a, b, n) => {
    expect(commonPrefixLength(a, b)).toBe(n);
  });
});
