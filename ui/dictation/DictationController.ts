// Dictate Anywhere: turns the global hotkey's "dictate://toggle" into starting
// and stopping dictation with one of three engines, hands streamed text to the
// typing queue, and publishes a status record for the views.
//
// Every guard reads the mirrors of `state` and `mode`, which change in the
// same step as the published record, so a second event that arrives while a
// command is awaited sees the newest state.
import { invoke, listen, type UnlistenFn } from '../bridge/native';
import { type DictationLog, type DictationReporter, type DictationPhase, silentReporter } from './reporting';
import { TypingQueue } from './typingQueue';
import {
  type DictateStopResult,
  type DictationMode,
  type DictationState,
  type DictationStatus,
  type LivePayload,
  type ModelStatus,
  type StreamError,
  errorText,
  isDictationMode,
} from './types';

export const DICTATE_MODE_KEY = 'dictate.mode';

export const LEVEL_POLL_MS = 50;
export const WARMUP_DELAY_MS = 30_000;
export const CLOUD_RESTART_WAIT_MS = 150;
export const STANDARD_RESTART_WAIT_MS = 250;

export const SECURE_INPUT_TYPING =
  'Secure Input is on — typing blocked. Click the field, focus a non-password input, then try again.';

export interface DictationOptions {
  // The hotkey is acted on only while true (a user is signed in).
  enabled?: boolean;
  // The sign-in token for the cloud engine.
  getToken?: () => Promise<string | null>;
  restoreDelayMs?: number;
  defaultMode?: DictationMode;
  reporter?: DictationReporter;
  log?: DictationLog;
  // Web storage for the engine setting; null when it cannot be reached.
  storage?: () => Storage | null;
}

const TRANSIENT_RECOGNIZER_ERRORS = ['cancel', 'no speech', '1110', '1101', '301'];

function defaultStorage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// The text shown for a "dictate-live://error" payload that carries a reason.
export function streamErrorMessage(e: StreamError): string {
  const message = typeof e.message === 'string' && e.message !== '' ? e.message : null;
  switch (e.reason) {
    case 'daily_limit_reached':
      return 'Daily dictation limit reached — try again tomorrow.';
    case 'session_limit':
      return 'Session ended at the 10-minute limit.';
    case 'network':
      return message ?? "Couldn't reach the dictation service.";
    default:
      return message ?? String(e.reason);
  }
}

export class DictationController {
  private current: DictationStatus;
  private stateMirror: DictationState = 'idle';
  private modeMirror: DictationMode;
  private readonly listeners = new Set<(s: DictationStatus) => void>();

  private enabled: boolean;
  private readonly getToken?: () => Promise<string | null>;
  private readonly restoreDelayMs: number;
  private readonly reporter: DictationReporter;
  private readonly out: DictationLog;
  private readonly storage: () => Storage | null;

  // What the live and cloud engines type.
  private readonly typing: TypingQueue;

  // A finish of the Native or cloud engine is on its way: presses wait for it.
  private finishing = false;

  private levelTimer: ReturnType<typeof setInterval> | null = null;
  private levelGeneration = 0;
  private warmupTimer: ReturnType<typeof setTimeout> | null = null;
  private unlisteners: UnlistenFn[] = [];
  private started = false;
  private disposed = false;

  constructor(options: DictationOptions = {}) {
    this.enabled = options.enabled !== false;
    this.getToken = options.getToken;
    this.restoreDelayMs = options.restoreDelayMs ?? 500;
    this.reporter = options.reporter ?? silentReporter;
    this.out = options.log ?? console;
    this.storage = options.storage ?? defaultStorage;
    this.typing = new TypingQueue({
      log: this.out,
      showPartial: (livePartial) => this.publish({ livePartial }),
      secureInput: () => this.fail(SECURE_INPUT_TYPING),
      restartFailed: (e) => this.report(e, 'live-restart-fallback'),
    });
    this.modeMirror = this.readMode(options.defaultMode ?? 'standard');
    this.current = {
      state: 'idle',
      mode: this.modeMirror,
      errorMessage: null,
      lastTranscript: null,
      livePartial: '',
      needsAccessibility: false,
      needsModel: false,
      hotkeyConflict: false,
      audioLevel: 0,
      durationMs: 0,
    };
  }

  get status(): DictationStatus {
    return this.current;
  }

  subscribe(listener: (s: DictationStatus) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  setEnabled(enabled: boolean): void {
    this.enabled = enabled;
  }

  setMode = (mode: DictationMode): void => {
    if (!isDictationMode(mode)) return;
    try {
      this.storage()?.setItem(DICTATE_MODE_KEY, mode);
    } catch {
      // Not kept; this run still uses it.
    }
    this.publish({ mode });
  };

  // Subscribes the events and starts the model warm-up timer.
  start(): void {
    if (this.started || this.disposed) return;
    this.started = true;
    void this.subscribeEvents();
    this.warmupTimer = setTimeout(() => {
      this.warmupTimer = null;
      invoke('dictate_warmup_model').catch((e) => this.out.warn('[dictate] warmup failed:', e));
    }, WARMUP_DELAY_MS);
  }

  // The main view ends: events, poll and timer stop. Native dictation that
  // runs is left running.
  dispose(): void {
    this.disposed = true;
    for (const un of this.unlisteners.splice(0)) un();
    this.stopLevelPoll();
    if (this.warmupTimer !== null) clearTimeout(this.warmupTimer);
    this.warmupTimer = null;
    this.listeners.clear();
  }

  private readMode(fallback: DictationMode): DictationMode {
    try {
      const stored = this.storage()?.getItem(DICTATE_MODE_KEY);
      return isDictationMode(stored) ? stored : fallback;
    } catch {
      return fallback;
    }
  }

  private publish(patch: Partial<DictationStatus>): void {
    if (patch.state !== undefined) this.stateMirror = patch.state;
    if (patch.mode !== undefined) this.modeMirror = patch.mode;
    this.current = { ...this.current, ...patch };
    for (const l of [...this.listeners]) {
      try {
        l(this.current);
      } catch (e) {
        this.out.error('[dictate] status listener failed:', e);
      }
    }
  }

  private async subscribeEvents(): Promise<void> {
    const table: Array<[string, (payload: unknown) => void]> = [
      ['dictate://toggle', () => void this.toggleDictation()],
      [
        'dictate://hotkey-conflict',
        (payload) => {
          this.out.warn('[dictate] hotkey conflict:', payload);
          this.publish({ hotkeyConflict: true });
        },
      ],
      ['dictate://cancel', () => void this.cancel()],
      ['dictate-live://result', (payload) => this.onResult(payload)],
      ['dictate-live://error', (payload) => this.onStreamError(payload)],
    ];
    try {
      for (const [event, handle] of table) {
        const un = await listen<unknown>(event, (e) => handle(e.payload));
        if (this.disposed) un();
        else this.unlisteners.push(un);
      }
    } catch (e) {
      this.out.error('[dictate] failed to set up event listeners:', e);
    }
  }

  // ---- the toggle -------------------------------------------------------

  async toggleDictation(): Promise<void> {
    if (!this.enabled || this.disposed || this.finishing) return;
    const mode = this.modeMirror;
    switch (this.stateMirror) {
      case 'idle':
        return this.begin(mode);
      case 'permission-needed':
        this.publish({ state: 'idle', errorMessage: null });
        return this.begin(mode);
      case 'error':
        return this.restartFromError(mode);
      case 'recording':
        return this.finishDictation();
      case 'live-listening':
        return mode === 'cloud' ? this.finishCloudDictation() : this.finishLiveDictation();
      default:
        // starting, transcribing, pasting: a press has nothing to do.
        return;
    }
  }

  private begin(mode: DictationMode): Promise<void> {
    if (mode === 'cloud') return this.beginCloudDictation();
    if (mode === 'live') return this.beginLiveDictation();
    return this.beginDictation();
  }

  private async restartFromError(mode: DictationMode): Promise<void> {
    this.stopLevelPoll();
    if (mode === 'live') {
      this.publish({ state: 'idle', errorMessage: null });
      return this.beginLiveDictation();
    }
    this.publish({ state: 'starting', errorMessage: null });
    try {
      if (mode === 'cloud') {
        await invoke('dictate_stream_stop').catch(() => undefined);
        await sleep(CLOUD_RESTART_WAIT_MS);
      } else {
        await invoke('dictate_live_stop').catch(() => undefined);
        await invoke('dictate_cancel').catch(() => undefined);
        await sleep(STANDARD_RESTART_WAIT_MS);
      }
    } catch {
      this.publish({ state: 'idle', errorMessage: null });
      return;
    }
    // A cancel meanwhile wins.
    if (this.stateMirror !== 'starting') return;
    this.stateMirror = 'idle';
    return this.begin(mode);
  }

  private wrongState(what: string): boolean {
    this.out.warn(`[dictate] ${what}`, this.stateMirror);
    return true;
  }

  // Every step after a wait checks that nothing (a cancel, a stream error)
  // took the dictation elsewhere meanwhile.
  private stillStarting(): boolean {
    return !this.disposed && this.stateMirror === 'starting';
  }

  private report(error: unknown, phase: DictationPhase): void {
    try {
      this.reporter.exception(error, { feature: 'dictate-anywhere', phase });
    } catch {
      // Reporting never breaks dictation.
    }
  }

  private crumb(message: string, level: 'info' | 'warning' = 'info', data?: Record<string, unknown>): void {
    try {
      this.reporter.breadcrumb({ category: 'dictate', message, level, ...(data ? { data } : {}) });
    } catch {
      // Reporting never breaks dictation.
    }
  }

  // Starts an engine with `command`. Answers true when it started and the
  // dictation is still starting; a failure is reported and shown as
  // `failure`, and a cancel meanwhile leaves the state as it is.
  private async engineStarted(
    command: string,
    args: Record<string, unknown>,
    phase: DictationPhase,
    failure: string,
    startedCrumb: string,
  ): Promise<boolean> {
    try {
      await invoke(command, args);
    } catch (e) {
      if (!this.stillStarting()) return false;
      this.report(e, phase);
      this.publish({ state: 'error', errorMessage: `${failure}: ${errorText(e)}` });
      return false;
    }
    if (!this.stillStarting()) return false;
    this.crumb(startedCrumb);
    return true;
  }

  // Stops a live engine with `command` (a failure is only logged) and goes
  // idle, unless something else took the dictation meanwhile.
  private async stopLiveEngine(command: string, engine: string, stoppedCrumb = `${engine} stopped`): Promise<void> {
    this.finishing = true;
    try {
      await invoke(command);
    } catch (e) {
      this.out.warn(`[dictate] ${engine} stop failed:`, e);
    } finally {
      this.finishing = false;
    }
    this.crumb(stoppedCrumb);
    if (this.stateMirror !== 'live-listening') return;
    this.publish({ state: 'idle', lastTranscript: null, livePartial: '', errorMessage: null });
  }

  // Answers true when the check passed; otherwise it has set the state.
  private async accessibilityGranted(deniedMessage: string): Promise<boolean> {
    let granted: unknown;
    try {
      granted = await invoke<boolean>('dictate_check_accessibility');
    } catch (e) {
      if (this.stillStarting()) this.publish({ state: 'error', errorMessage: `Permission check failed: ${errorText(e)}` });
      return false;
    }
    if (!this.stillStarting()) return false;
    if (granted !== true) {
      this.publish({ state: 'permission-needed', needsAccessibility: true, errorMessage: deniedMessage });
      return false;
    }
    return true;
  }

  // ---- standard engine --------------------------------------------------

  private async beginDictation(): Promise<void> {
    if (this.stateMirror !== 'idle' && this.wrongState('beginDictation called while in state')) return;
    this.publish({ state: 'starting', errorMessage: null });
    if (!(await this.accessibilityGranted('Accessibility permission required to paste'))) return;

    let model: ModelStatus | null;
    try {
      model = await invoke<ModelStatus>('dictate_model_status');
    } catch (e) {
      if (this.stillStarting()) this.publish({ state: 'error', errorMessage: `Model check failed: ${errorText(e)}` });
      return;
    }
    if (!this.stillStarting()) return;
    if (model?.available !== true) {
      this.publish({
        state: 'permission-needed',
        needsModel: true,
        errorMessage: 'Speech model is missing. Reinstall Tally Fern.',
      });
      return;
    }

    if (!(await this.engineStarted('dictate_start', {}, 'start', 'Failed to start', 'session started'))) return;
    this.publish({ state: 'recording', durationMs: 0, audioLevel: 0 });
    this.startLevelPoll();
  }

  private async finishDictation(): Promise<void> {
    if (this.stateMirror !== 'recording' && this.wrongState('finishDictation called while in state')) return;
    this.stopLevelPoll();
    this.publish({ state: 'transcribing', audioLevel: 0 });

    let result: DictateStopResult;
    try {
      result = await invoke<DictateStopResult>('dictate_stop_and_paste', { restoreClipboardMs: this.restoreDelayMs });
    } catch (e) {
      if (this.stateMirror !== 'transcribing') return;
      this.report(e, 'transcribe');
      this.publish({ state: 'error', errorMessage: `Transcription failed: ${errorText(e)}` });
      return;
    }
    const transcribe = result?.transcribe;
    const paste = result?.paste ?? null;
    // A paste record whose `pasted` is false or null pasted nothing.
    const pasted = paste?.pasted === true;
    const data: Record<string, unknown> = {
      audio_duration_ms: transcribe?.audio_duration_ms,
      inference_ms: transcribe?.inference_ms,
      samples: transcribe?.samples,
    };
    if (paste) {
      data.paste_latency_ms = paste.latency_ms;
      data.pasted = paste.pasted;
      data.secure_input = paste.secure_input;
    }
    this.crumb('stop_and_paste completed', pasted ? 'info' : 'warning', data);
    if (this.stateMirror !== 'transcribing') return;

    const text = typeof transcribe?.text === 'string' ? transcribe.text : '';
    if (text.trim() === '') {
      this.publish({ state: 'idle', errorMessage: 'Nothing to paste', lastTranscript: null });
      return;
    }
    if (paste?.secure_input === true) {
      this.publish({ state: 'error', errorMessage: paste.error || 'Secure Input is enabled', lastTranscript: text });
      return;
    }
    if (!pasted) {
      try {
        this.reporter.message('Dictate paste failed', {
          level: 'warning',
          tags: { feature: 'dictate-anywhere' },
          extra: { error: paste?.error ?? null },
        });
      } catch {
        // Reporting never breaks dictation.
      }
      this.publish({ state: 'error', errorMessage: paste?.error || 'Paste failed', lastTranscript: text });
      return;
    }
    this.publish({ state: 'idle', errorMessage: null, lastTranscript: text });
  }

  private startLevelPoll(): void {
    this.stopLevelPoll();
    const generation = this.levelGeneration;
    this.levelTimer = setInterval(() => {
      void Promise.allSettled([
        invoke<number>('dictate_current_rms'),
        invoke<number>('dictate_current_duration_ms'),
      ]).then(([level, duration]) => {
        // An answer that arrives after the poll stopped is dropped.
        if (generation !== this.levelGeneration) return;
        const patch: Partial<DictationStatus> = {};
        if (level.status === 'fulfilled' && typeof level.value === 'number') patch.audioLevel = level.value;
        if (duration.status === 'fulfilled' && typeof duration.value === 'number') patch.durationMs = duration.value;
        if (patch.audioLevel !== undefined || patch.durationMs !== undefined) this.publish(patch);
      });
    }, LEVEL_POLL_MS);
  }

  private stopLevelPoll(): void {
    this.levelGeneration += 1;
    if (this.levelTimer !== null) clearInterval(this.levelTimer);
    this.levelTimer = null;
  }

  // ---- Native engine ----------------------------------------------------

  private async beginLiveDictation(): Promise<void> {
    if (this.stateMirror !== 'idle' && this.wrongState('beginLiveDictation called while in')) return;
    // A new dictation starts from nothing typed and no segment.
    this.typing.reset();
    this.publish({ state: 'starting', errorMessage: null, livePartial: '' });
    if (!(await this.accessibilityGranted('Accessibility permission required for dictation'))) return;
    if (await this.engineStarted('dictate_native_toggle', {}, 'native-start', 'Failed to start dictation', 'native dictation started'))
      this.publish({ state: 'live-listening', livePartial: '' });
  }

  private async finishLiveDictation(): Promise<void> {
    if (this.stateMirror !== 'live-listening' && this.wrongState('finishLiveDictation called while in')) return;
    await this.stopLiveEngine('dictate_native_toggle', 'native dictation');
  }

  // ---- cloud engine -----------------------------------------------------

  private async beginCloudDictation(): Promise<void> {
    if (this.stateMirror !== 'idle' && this.wrongState('beginCloudDictation called while in')) return;
    if (!this.getToken) {
      this.publish({ state: 'error', errorMessage: 'Cloud dictation requires authentication — sign in first.' });
      return;
    }
    // "starting" before the token is awaited: a second press meanwhile finds
    // nothing to do and cannot open a second stream.
    this.publish({ state: 'starting', errorMessage: null, livePartial: '' });
    let token: string | null;
    try {
      token = await this.getToken();
    } catch (e) {
      if (this.stillStarting()) this.publish({ state: 'error', errorMessage: `Auth failed: ${errorText(e)}` });
      return;
    }
    if (!this.stillStarting()) return;
    if (typeof token !== 'string' || token === '') {
      this.publish({ state: 'error', errorMessage: 'Sign in to use Cloud dictation.' });
      return;
    }
    this.typing.reset();
    if (await this.engineStarted('dictate_stream_start', { token }, 'cloud-start', 'Failed to start cloud dictation', 'cloud streaming started'))
      this.publish({ state: 'live-listening', livePartial: '' });
  }

  private async finishCloudDictation(): Promise<void> {
    if (this.stateMirror !== 'live-listening' && this.wrongState('finishCloudDictation called while in')) return;
    // Pieces still queued are typed to the end by the running drain.
    await this.stopLiveEngine('dictate_stream_stop', 'cloud dictation', 'cloud streaming stopped');
  }

  // ---- cancel and errors ------------------------------------------------

  cancel = async (): Promise<void> => {
    this.stopLevelPoll();
    this.typing.reset();
    this.publish({ state: 'idle', errorMessage: null, audioLevel: 0, durationMs: 0, livePartial: '' });
    await invoke('dictate_cancel').catch(() => undefined);
    await invoke('dictate_live_stop').catch(() => undefined);
    // The microphone never keeps streaming unseen.
    await invoke('dictate_stream_stop').catch(() => undefined);
  };

  // The error state; with the cloud engine the stream is stopped too, so the
  // microphone never keeps streaming behind an error.
  private fail(message: string): void {
    this.publish({ state: 'error', errorMessage: message });
    if (this.modeMirror === 'cloud') invoke('dictate_stream_stop').catch(() => undefined);
  }

  private onStreamError(payload: unknown): void {
    const e: StreamError = payload !== null && typeof payload === 'object' ? (payload as StreamError) : {};
    if (typeof e.reason === 'string' && e.reason !== '') {
      this.fail(streamErrorMessage(e));
      return;
    }
    const message = typeof e.message === 'string' && e.message !== '' ? e.message : 'Unknown error';
    const lower = message.toLowerCase();
    if (TRANSIENT_RECOGNIZER_ERRORS.some((t) => lower.includes(t))) {
      this.out.log('[dictate/live] ignoring transient recognizer error:', message);
      return;
    }
    this.out.warn('[dictate/live] recognizer error:', message);
    this.fail(message);
  }

  // ---- results ----------------------------------------------------------

  // A result is typed only while its engine's dictation is starting or
  // listening; results for the standard engine are not typed at all.
  private onResult(payload: unknown): void {
    if (payload === null || typeof payload !== 'object') return;
    const p = payload as Partial<LivePayload>;
    if (typeof p.text !== 'string') return;
    const isFinal = p.isFinal === true;
    const listening = this.stateMirror === 'live-listening' || this.stateMirror === 'starting';
    if (!listening) return;
    if (this.modeMirror === 'cloud') this.typing.onCloudResult(p.text, isFinal);
    else if (this.modeMirror === 'live') this.typing.onLiveResult(p.text, isFinal);
  }
}
