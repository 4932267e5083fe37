import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiClient, DEFAULT_TIMEOUT_MS, RequestTimeoutError } from '../api/ApiClient';
import { FakeBridge, installFakeBridge, installFakeService, json } from '../testing/fakes';
import { AgentAction, describeAgentAction, runAgentAction } from './agentActions';
import { AgentLoop, AgentLoopOptions, MAX_ROUNDS, formatCost, pointScale, randomSessionId } from './AgentLoop';
import { AGENT_STEP_TIMEOUT_MS, StepAnswer, StepRequest, agentStep } from './agentStep';

let bridge: FakeBridge;
const capture = { image_base64: 'iVBORw0KGgo=', width: 2880, height: 1800, point_width: 1440, point_height: 900 };

beforeEach(() => {
  bridge = installFakeBridge();
  for (const c of ['agent_click', 'agent_mouse_move', 'agent_type_text', 'agent_key_press']) bridge.answers[c] = () => null;
  bridge.answers.agent_capture_screen = () => capture;
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

// A service that answers the scripted steps in order and records the requests.
function scripted(answers: Array<StepAnswer | Error>) {
  const requests: StepRequest[] = [];
  const step = async (body: StepRequest) => {
    requests.push(body);
    const a = answers[Math.min(requests.length - 1, answers.length - 1)];
    if (a instanceof Error) throw a;
    return a;
  };
  return { requests, loop: new AgentLoop({ step, newSessionId: () => 'sess-1' }) };
}

function recorder(extra: AgentLoopOptions = {}) {
  const log: string[] = [];
  const costs: number[] = [];
  const opts: AgentLoopOptions = {
    onStatus: (s) => log.push(s),
    onAction: (a) => log.push(`→ ${describeAgentAction(a)}`),
    onCost: (c) => costs.push(c),
    ...extra,
  };
  return { log, costs, opts };
}

const call = (actions: AgentAction[], extra: Partial<StepAnswer> = {}, checks: unknown[] = []): StepAnswer => ({
  responseId: 'resp',
  computerCall: { callId: 'call', actions, pendingSafetyChecks: checks },
  ...extra,
});

const nativeCalls = () => bridge.calls.map(([c]) => c);

describe('AgentLoop', () => {
  it('a first answer with done ends with its text and touches nothing native', async () => {
    const { loop, requests } = scripted([{ done: true, text: 'All set.', sessionCostUsd: 0.002 }]);
    const r = recorder();
    expect(await loop.run('  open Downloads  ', r.opts)).toBe('All set.');
    expect(requests).toEqual([{ task: 'open Downloads', sessionId: 'sess-1' }]);
    expect(r.log).toEqual(['Starting…', 'Done.']);
    expect(r.costs).toEqual([0.002]);
    expect(bridge.calls).toEqual([]);
  });

  it.each<[string, StepAnswer, string, string]>([
    ['done without text', { done: true }, '', 'Done.'],
    ['no computerCall', { text: 'I cannot do that here.' }, 'I cannot do that here.', 'No further actions.'],
    ['no computerCall nor text', {}, '', 'No further actions.'],
  ])('%s', async (_n, answer, result, last) => {
    const { loop } = scripted([answer]);
    const r = recorder();
    expect(await loop.run('t', r.opts)).toBe(result);
    expect(r.log.at(-1)).toBe(last);
  });

  it('performs the actions in order with the point scale, then sends the capture for the next step', async () => {
    const { loop, requests } = scripted([
      call(
        [
          { type: 'move', x: 100, y: 50 },
          { type: 'click', x: 200, y: 300, button: 'right' },
          { type: 'type', text: 'hello' },
        ],
        { sessionCostUsd: 0.004 },
      ),
      call([{ type: 'double_click', x: 20, y: 40 }, { type: 'keypress', keys: ['ctrl', 'c'] }], {
        responseId: 'resp-2',
        sessionCostUsd: 0.1234,
      }),
      { done: true, text: 'Finished', sessionCostUsd: 'free' as unknown as number },
    ]);
    const r = recorder();
    expect(await loop.run('t', r.opts)).toBe('Finished');
    expect(bridge.calls).toEqual([
      ['agent_mouse_move', { x: 100, y: 50 }],
      ['agent_click', { x: 200, y: 300, button: 'right', double: false, keys: [] }],
      ['agent_type_text', { text: 'hello' }],
      ['agent_capture_screen', {}],
      // Screenshot pixels become desktop points (half, from the capture).
      ['agent_click', { x: 10, y: 20, button: 'left', double: true, keys: [] }],
      ['agent_key_press', { keys: ['ctrl', 'c'] }],
      ['agent_capture_screen', {}],
    ]);
    expect(requests[1]).toEqual({
      previousResponseId: 'resp',
      callId: 'call',
      screenshotBase64: 'iVBORw0KGgo=',
      acknowledgedSafetyChecks: [],
      displayWidth: 2880,
      displayHeight: 1800,
      sessionId: 'sess-1',
    });
    expect(requests[2]).toMatchObject({ previousResponseId: 'resp-2', sessionId: 'sess-1' });
    expect(r.log).toEqual([
      'Starting…',
      '→ Move to (100, 50)',
      '→ Click (200, 300) [right]',
      '→ Type “hello”',
      '→ Double-click (20, 40)',
      '→ Press ctrl+c',
      'Done.',
    ]);
    expect(r.costs).toEqual([0.004, 0.1234]);
  });

  it.each([
    ['a click', { type: 'click', x: 1, y: 1 }, 'computer-use actions are macOS-only', ['agent_click']],
    ['only a screenshot', { type: 'screenshot' }, 'computer-use screen capture is macOS-only', ['agent_capture_screen']],
  ])('on this platform %s ends with the native error', async (_n, action, error, calls) => {
    bridge.answers.agent_click = () => {
      throw 'computer-use actions are macOS-only';
    };
    bridge.answers.agent_capture_screen = () => {
      throw 'computer-use screen capture is macOS-only';
    };
    const { loop, requests } = scripted([call([action as AgentAction])]);
    await expect(loop.run('t')).rejects.toBe(error);
    expect(nativeCalls()).toEqual(calls);
    expect(requests).toHaveLength(1);
  });

  it('a pending safety check waits for approval; approved checks are acknowledged as received', async () => {
    const checks = [{ id: 'sc-1', code: 'malicious_instructions', message: 'Check the page' }];
    const { loop, requests } = scripted([call([{ type: 'click', x: 5, y: 5 }], {}, checks), { done: true, text: 'ok' }]);
    const onConfirm = vi.fn(async () => true);
    expect(await loop.run('t', { onConfirm })).toBe('ok');
    expect(onConfirm).toHaveBeenCalledWith(checks, [{ type: 'click', x: 5, y: 5 }]);
    expect((requests[1] as { acknowledgedSafetyChecks: unknown[] }).acknowledgedSafetyChecks).toEqual(checks);
  });

  it.each<[string, AgentLoopOptions['onConfirm']]>([
    ['denied', async () => false],
    ['nobody to ask', undefined],
  ])('a safety check %s stops before any action', async (_n, onConfirm) => {
    const { loop, requests } = scripted([call([{ type: 'click', x: 5, y: 5 }], {}, [{ id: 'sc' }])]);
    const r = recorder({ onConfirm });
    expect(await loop.run('t', r.opts)).toBe('Stopped — action not approved.');
    expect(r.log.at(-1)).toBe('Action not approved — stopping.');
    expect(bridge.calls).toEqual([]);
    expect(requests).toHaveLength(1);
  });

  it('stop is asked before every round and every action', async () => {
    let stopAfter = 2;
    const { loop } = scripted([call([{ type: 'move', x: 1, y: 1 }, { type: 'move', x: 2, y: 2 }, { type: 'move', x: 3, y: 3 }])]);
    const r = recorder({ shouldStop: () => stopAfter-- <= 0 });
    expect(await loop.run('t', r.opts)).toBe('Stopped by user.');
    // Checked at the round (1), before the first (2) and the second action (3).
    expect(nativeCalls()).toEqual(['agent_mouse_move', 'agent_capture_screen']);
    expect(r.log.at(-1)).toBe('Stopped.');
  });

  it(`counts ${MAX_ROUNDS} rounds, then ends with the step limit`, async () => {
    const { loop, requests } = scripted([call([{ type: 'screenshot' }])]);
    const r = recorder();
    expect(await loop.run('t', r.opts)).toBe('Reached the maximum number of steps.');
    expect(r.log.at(-1)).toBe('Reached step limit.');
    expect(requests).toHaveLength(MAX_ROUNDS + 1);
    expect(nativeCalls().filter((c) => c === 'agent_capture_screen')).toHaveLength(MAX_ROUNDS);
  });

  it.each<[string, StepAnswer, string, string]>([
    ['done', { done: true, text: 'Finished at the last step' }, 'Finished at the last step', 'Done.'],
    ['without a call', { text: 'Nothing left' }, 'Nothing left', 'No further actions.'],
  ])(`the answer of round ${MAX_ROUNDS} is looked at: %s`, async (_n, last, result, status) => {
    const answers: StepAnswer[] = Array.from({ length: MAX_ROUNDS }, () => call([{ type: 'screenshot' }]));
    answers.push(last);
    const { loop, requests } = scripted(answers);
    const r = recorder();
    expect(await loop.run('t', r.opts)).toBe(result);
    expect(r.log.at(-1)).toBe(status);
    expect(requests).toHaveLength(MAX_ROUNDS + 1);
  });

  it('a failing request ends the loop with its error', async () => {
    const { loop } = scripted([call([{ type: 'screenshot' }]), new Error('Daily agent-step limit reached (429).')]);
    await expect(loop.run('t')).rejects.toThrow('Daily agent-step limit reached (429).');
  });

  it('makes a fresh session id for each run', () => {
    const a = randomSessionId();
    expect(a).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(randomSessionId()).not.toBe(a);
  });
});

describe('runAgentAction', () => {
  it.each<[AgentAction, Array<[string, Record<string, unknown>]>]>([
    [{ type: 'click', x: 10.5, y: 7 }, [['agent_click', { x: 21, y: 21, button: 'left', double: false, keys: [] }]]],
    [{ type: 'click', keys: ['shift'] }, [['agent_click', { x: 0, y: 0, button: 'left', double: false, keys: ['shift'] }]]],
    [{ type: 'double_click', x: 1, y: 2, button: 'middle' }, [['agent_click', { x: 2, y: 6, button: 'middle', double: true, keys: [] }]]],
    [{ type: 'move', x: 3, y: 3 }, [['agent_mouse_move', { x: 6, y: 9 }]]],
    [{ type: 'type' }, [['agent_type_text', { text: '' }]]],
    [{ type: 'keypress' }, [['agent_key_press', { keys: [] }]]],
    [{ type: 'screenshot' }, []],
    [{ type: 'scroll', x: 1, y: 1 }, []],
    [{ type: 'drag' }, []],
    [{ type: 'teleport' }, []],
  ])('%j', async (action, calls) => {
    await runAgentAction(action, { x: 2, y: 3 });
    expect(bridge.calls).toEqual(calls);
  });

  it('warns about the actions it skips', async () => {
    await runAgentAction({ type: 'scroll' }, { x: 1, y: 1 });
    await runAgentAction({ type: 'teleport' }, { x: 1, y: 1 });
    expect(console.warn).toHaveBeenNthCalledWith(1, "agent: action 'scroll' not yet supported; skipping");
    expect(console.warn).toHaveBeenNthCalledWith(2, "agent: unknown action 'teleport'; skipping");
  });

  it.each([
    [{ type: 'wait', ms: 250 }, 250],
    [{ type: 'wait' }, 1000],
    [{ type: 'wait', ms: '5' }, 1000],
  ])('%j waits %i ms', async (action, ms) => {
    vi.useFakeTimers();
    let done = false;
    void runAgentAction(action as AgentAction, { x: 1, y: 1 }).then(() => (done = true));
    await vi.advanceTimersByTimeAsync(ms - 1);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(done).toBe(true);
  });
});

describe('describeAgentAction', () => {
  it.each<[AgentAction, string]>([
    [{ type: 'click', x: 10.4, y: 20.6 }, 'Click (10, 21)'],
    [{ type: 'click', x: 1, y: 2, button: 'left' }, 'Click (1, 2)'],
    [{ type: 'click', x: 1, y: 2, button: 'right' }, 'Click (1, 2) [right]'],
    [{ type: 'click' }, 'Click (0, 0)'],
    [{ type: 'double_click', x: 5, y: 6 }, 'Double-click (5, 6)'],
    [{ type: 'move', x: 7, y: 8 }, 'Move to (7, 8)'],
    [{ type: 'type', text: 'short' }, 'Type “short”'],
    [{ type: 'type', text: 'a'.repeat(39) + 'bcdef' }, `Type “${'a'.repeat(39)}b”`],
    [{ type: 'keypress', keys: ['cmd', 'shift', 'p'] }, 'Press cmd+shift+p'],
    [{ type: 'screenshot' }, 'Look at the screen'],
    [{ type: 'wait', ms: 10 }, 'Wait'],
    [{ type: 'scroll', x: 1, y: 1 }, 'scroll'],
  ])('%j -> %s', (action, text) => {
    expect(describeAgentAction(action)).toBe(text);
  });
});

describe('cost and scale', () => {
  it.each([
    [0.004, '0.0040'],
    [0.1234, '0.123'],
    [0, '0.0000'],
    [0.00999, '0.0100'],
    [0.01, '0.010'],
    [1.5, '1.500'],
  ])('%f is shown as %s', (cost, text) => {
    expect(formatCost(cost)).toBe(text);
  });

  it.each([
    [{ width: 2880, height: 1800, point_width: 1440, point_height: 900 }, { x: 0.5, y: 0.5 }],
    [{ width: 1920, height: 1080, point_width: 1920, point_height: 1080 }, { x: 1, y: 1 }],
    [{ width: 0, height: 0, point_width: 1440, point_height: 900 }, { x: 1, y: 1 }],
    [{}, { x: 1, y: 1 }],
  ])('%j -> %j', (c, scale) => {
    expect(pointScale(c)).toEqual(scale);
  });
});

describe('agentStep', () => {
  it.each([
    [404, { error: 'Not found' }, "Agent service isn't deployed yet (404 — /agent/step not live)."],
    [401, { error: 'Unauthorized' }, 'Not signed in (401). Sign in and try again.'],
    [429, { error: 'Too many' }, 'Daily agent-step limit reached (429).'],
    [503, { error: 'Unavailable' }, "Computer use isn't configured on the server (503 — OPENAI_API_KEY missing)."],
    [500, { error: 'Planner crashed' }, 'Agent service error (500): Planner crashed'],
    [502, { note: 'no error field' }, 'Agent service error (502): Request failed'],
  ])('status %i -> %s', async (status, body, text) => {
    installFakeService(() => json(body, status));
    await expect(agentStep({ task: 't', sessionId: 's' }, new ApiClient({ base: 'https://api.test' }))).rejects.toThrow(text);
  });

  it('an error status whose text is empty reads "unknown"', async () => {
    installFakeService(() => new Response('<html>', { status: 500, statusText: '' }));
    await expect(agentStep({ task: 't', sessionId: 's' }, new ApiClient({ base: 'https://api.test' }))).rejects.toThrow(
      'Agent service error (500): unknown',
    );
  });

  it('posts the body to agent/step, and a network failure passes unchanged', async () => {
    const svc = installFakeService(() => json({ done: true }));
    const client = new ApiClient({ base: 'https://api.test', token: () => 'tok' });
    expect(await agentStep({ task: 't', sessionId: 's' }, client)).toEqual({ done: true });
    expect(svc.requests).toEqual([{ method: 'POST', url: 'https://api.test/agent/step', authorization: 'Bearer tok' }]);

    const offline = new TypeError('Load failed');
    svc.state.route = () => Promise.reject(offline);
    await expect(agentStep({ task: 't', sessionId: 's' }, client)).rejects.toBe(offline);
  });

  // A client whose service answers `answer` after `ms` (never when null),
  // giving up when the request is aborted.
  const answeringAfter = (ms: number | null, answer: unknown) =>
    new ApiClient({
      base: 'https://api.test',
      fetch: (_input, init) =>
        new Promise((resolve, reject) => {
          init?.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
          if (ms !== null) setTimeout(() => resolve(json(answer)), ms);
        }),
    });

  it('a step answered after 40 s is taken, past the limit other requests have', async () => {
    vi.useFakeTimers();
    expect(AGENT_STEP_TIMEOUT_MS).toBeGreaterThanOrEqual(120_000);
    const client = answeringAfter(40_000, { done: true, text: 'Sorted.' });
    const step = agentStep({ task: 't', sessionId: 's' }, client);
    const other = client.post('recordings', {}).catch((e) => e);
    await vi.advanceTimersByTimeAsync(DEFAULT_TIMEOUT_MS);
    expect(await other).toBeInstanceOf(RequestTimeoutError);
    await vi.advanceTimersByTimeAsync(40_000 - DEFAULT_TIMEOUT_MS);
    expect(await step).toEqual({ done: true, text: 'Sorted.' });
  });

  it('"Stop" while a slow step is pending ends the run as stopped once the answer is in', async () => {
    vi.useFakeTimers();
    const client = answeringAfter(40_000, { done: true, text: 'Sorted.' });
    const statuses: string[] = [];
    let stop = false;
    const loop = new AgentLoop({ step: (body) => agentStep(body, client), newSessionId: () => 's' });
    const outcome = loop.run('t', { onStatus: (s) => statuses.push(s), shouldStop: () => stop });
    await vi.advanceTimersByTimeAsync(10_000);
    stop = true;
    await vi.advanceTimersByTimeAsync(30_000);
    expect(await outcome).toBe('Stopped by user.');
    expect(statuses).toEqual(['Starting…', 'Stopped.']);
  });

  it('a step that is never answered fails at its own limit with the time-out error', async () => {
    vi.useFakeTimers();
    const outcome = agentStep({ task: 't', sessionId: 's' }, answeringAfter(null, null)).catch((e) => e);
    let settled = false;
    void outcome.then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(AGENT_STEP_TIMEOUT_MS - 1);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    const err = await outcome;
    expect(err).toBeInstanceOf(RequestTimeoutError);
    expect(err.message).toBe(`Request timed out after ${AGENT_STEP_TIMEOUT_MS / 1000} s`);
  });
});
