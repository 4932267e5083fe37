// The dictation controller's test bench, shared by its test files: this
// platform's native answers on a fake bridge, a recording log and reporter,
// and helpers that press the hotkey and feed results. Test code only.
import { afterEach, beforeEach, vi } from 'vitest';
import { FakeBridge, installFakeBridge } from '../testing/fakes';
import { DICTATE_MODE_KEY, DictationController, type DictationOptions } from './DictationController';
import type { DictationReporter } from './reporting';
import type { DictationMode, DictationState, TypeTextResult } from './types';

export const START_ERROR = 'Foreground capture not implemented on this platform';
export const TYPED: TypeTextResult = { typed: true, secure_input: false, skipped_self: false, error: null };

// Set afresh before each test.
export let bridge: FakeBridge;
export let log: { log: ReturnType<typeof vi.fn>; warn: ReturnType<typeof vi.fn>; error: ReturnType<typeof vi.fn> };
export let reporter: { breadcrumb: ReturnType<typeof vi.fn>; exception: ReturnType<typeof vi.fn>; message: ReturnType<typeof vi.fn> };
// What `dictate_type_text` typed, piece by piece.
export let typed: string[];
let controllers: DictationController[];

// This platform's answers, as the native side gives them.
function platformAnswers(b: FakeBridge) {
  const ok = () => null;
  Object.assign(b.answers, {
    dictate_check_accessibility: () => true,
    dictate_model_status: () => ({ available: true, loaded: false, path: '/m', size_bytes: 1 }),
    dictate_start: () => {
      throw START_ERROR;
    },
    dictate_stop_and_paste: () => {
      throw 'No active dictation session';
    },
    dictate_cancel: ok,
    dictate_live_stop: ok,
    dictate_native_toggle: () => true,
    dictate_stream_start: ok,
    dictate_stream_stop: ok,
    dictate_live_restart_segment: ok,
    dictate_live_start: () => {
      throw 'Live mode is only supported on macOS in v1';
    },
    dictate_warmup_model: ok,
    dictate_current_rms: () => 0.1,
    dictate_current_duration_ms: () => 1200,
    dictate_type_text: ({ text }: Record<string, unknown>) => {
      typed.push(String(text));
      return TYPED;
    },
  });
}

// Each test file of the controller calls this once, at its top.
export function installDictationBench(): void {
  beforeEach(() => {
    vi.useFakeTimers();
    bridge = installFakeBridge();
    platformAnswers(bridge);
    localStorage.clear();
    typed = [];
    controllers = [];
    log = { log: vi.fn(), warn: vi.fn(), error: vi.fn() };
    reporter = { breadcrumb: vi.fn(), exception: vi.fn(), message: vi.fn() };
  });

  afterEach(() => {
    for (const c of controllers) c.dispose();
    vi.useRealTimers();
    vi.restoreAllMocks();
  });
}

// Lets the awaited bridge answers run (no timer moves).
export async function settle(): Promise<void> {
  for (let i = 0; i < 40; i++) await Promise.resolve();
}

export async function make(options: DictationOptions = {}, mode?: DictationMode): Promise<DictationController> {
  if (mode) localStorage.setItem(DICTATE_MODE_KEY, mode);
  const c = new DictationController({
    getToken: async () => 'tok',
    reporter: reporter as unknown as DictationReporter,
    log,
    ...options,
  });
  controllers.push(c);
  c.start();
  await settle();
  return c;
}

export async function press(): Promise<void> {
  bridge.fire('dictate://toggle', null);
  await settle();
}

export const names = () => bridge.calls.map(([c]) => c).filter((c) => c !== 'dictate_current_rms' && c !== 'dictate_current_duration_ms');
export const count = (name: string) => bridge.calls.filter(([c]) => c === name).length;

export function states(c: DictationController): DictationState[] {
  const seen: DictationState[] = [];
  c.subscribe((s) => {
    if (seen.at(-1) !== s.state) seen.push(s.state);
  });
  return seen;
}

// A command whose answers the test hands out one by one.
export function deferred(name: string) {
  const pending: Array<{ args: Record<string, unknown>; resolve: (v: unknown) => void; reject: (e: unknown) => void }> = [];
  bridge.answers[name] = (args) =>
    new Promise((resolve, reject) => {
      pending.push({ args, resolve, reject });
    });
  return pending;
}

export const result = (text: string, isFinal = false) => bridge.fire('dictate-live://result', { text, isFinal });
