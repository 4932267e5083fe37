// The audio recorder screen's state machine, for the microphone ("voice")
// and for what the desktop plays ("system"): start, a status poll every
// 100 ms feeding the timer and the level meter, pause, the muted-microphone
// check, stop, and the upload of the WAV file through the native PUT.
import { invoke as bridgeInvoke, openUrl } from '../bridge/native';
import { AUDIO_RECORDER_PROGRESS, timestampedTitle, uploadLocalFile } from '../library/upload';
import { emptyLevels, pushLevel } from './meter';
import { MutedWatch } from './mutedWatch';
import { Store } from './store';
import { commandErrorText, uploadFailureText } from './text';

export type RecorderMode = 'voice' | 'system';

export interface ModeInfo {
  start: string;
  stop: string;
  status: string;
  title: string;
  hint: string;
  subHint: string;
  icon: string;
  canPause: boolean;
  checksMuted: boolean;
}

export const MODES: Record<RecorderMode, ModeInfo> = {
  voice: {
    start: 'start_audio_recording',
    stop: 'stop_audio_recording',
    status: 'get_recording_status',
    title: 'Record Audio',
    hint: 'Record meetings, lectures, voice memos.',
    subHint: 'AI will transcribe and generate notes.',
    icon: 'mic',
    canPause: true,
    checksMuted: true,
  },
  system: {
    start: 'start_system_audio_recording',
    stop: 'stop_system_audio_recording',
    status: 'get_system_audio_status',
    title: 'Record System Audio',
    hint: 'Capture audio from Zoom, Teams, browsers — anything playing on your Mac.',
    subHint: 'Stays on your device until you upload.',
    icon: 'speaker',
    canPause: false,
    checksMuted: false,
  },
};

export const POLL_MS = 100;
export const MICROPHONE_SETTINGS_URL = 'x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone';
// Seconds into a recording after which the level left from the previous
// one has faded (0.7 per block: below 1 % of full scale within 13 blocks).
export const LEVEL_SETTLED_S = 0.5;
export const ENDED_UNEXPECTEDLY = 'The recording stopped unexpectedly.';

// What the status and stop commands answer (RecordingStatus or
// SystemAudioStatus; the latter has no pause flag).
interface RecorderStatus {
  is_recording?: boolean;
  is_paused?: boolean;
  duration_seconds?: number | null;
  file_path?: string | null;
  audio_level?: number | null;
}

export interface AudioRecorderState {
  mode: RecorderMode;
  recording: boolean;
  paused: boolean;
  elapsed: number;
  filePath: string | null;
  uploading: boolean;
  progress: number;
  uploaded: boolean;
  error: string;
  levels: number[];
  mutedDialog: boolean;
}

export interface RecordingUpload {
  filePath: string;
  durationSeconds: number;
  onProgress: (percent: number) => void;
}

export interface AudioRecorderDeps {
  invoke: <T>(command: string, args?: Record<string, unknown>) => Promise<T>;
  now: () => number;
  upload: (u: RecordingUpload) => Promise<string>;
  openUrl: (url: string) => Promise<void>;
}

// The WAV file goes up natively (the file never passes through the page).
export function uploadRecording(u: RecordingUpload): Promise<string> {
  return uploadLocalFile('audio', {
    filePath: u.filePath,
    title: timestampedTitle('Audio Recording'),
    durationSeconds: u.durationSeconds,
    // Rounded up; a recorder that reports 0 s sends 0.
    minimumSeconds: 0,
    plan: AUDIO_RECORDER_PROGRESS,
    onProgress: u.onProgress,
  });
}

const defaultDeps: AudioRecorderDeps = {
  invoke: bridgeInvoke,
  now: () => Date.now(),
  upload: uploadRecording,
  openUrl,
};

const finite = (v: unknown, fallback: number): number => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);

export class AudioRecorder extends Store<AudioRecorderState> {
  private readonly deps: AudioRecorderDeps;
  private readonly info: ModeInfo;
  private readonly muted = new MutedWatch();
  private timer: ReturnType<typeof setInterval> | null = null;
  private polling = false;
  private starting = false;
  private stopping = false;
  // Counts attempts: a poll answer of an earlier attempt is void.
  private attempt = 0;
  private disposed = false;

  constructor(mode: RecorderMode = 'voice', deps: Partial<AudioRecorderDeps> = {}) {
    super({
      mode,
      recording: false,
      paused: false,
      elapsed: 0,
      filePath: null,
      uploading: false,
      progress: 0,
      uploaded: false,
      error: '',
      levels: emptyLevels(),
      mutedDialog: false,
    });
    this.deps = { ...defaultDeps, ...deps };
    this.info = MODES[mode];
  }

  get modeInfo(): ModeInfo {
    return this.info;
  }

  async start(): Promise<void> {
    const s = this.state;
    if (this.disposed || this.starting || s.recording || s.uploading) return;
    this.starting = true;
    this.set({ error: '', mutedDialog: false });
    this.muted.begin(this.deps.now());
    try {
      const path = await this.deps.invoke<string>(this.info.start, {});
      this.attempt++;
      this.set({ recording: true, paused: false, elapsed: 0, filePath: typeof path === 'string' ? path : null, uploaded: false });
      this.startPoll();
    } catch (e) {
      this.muted.forget();
      this.set({ error: commandErrorText(e) });
    } finally {
      this.starting = false;
    }
  }

  async togglePause(): Promise<void> {
    if (!this.info.canPause || !this.state.recording) return;
    try {
      const paused = await this.deps.invoke<boolean>('toggle_pause_recording', {});
      if (this.state.recording) this.set({ paused: paused === true });
    } catch (e) {
      this.set({ error: commandErrorText(e) });
    }
  }

  // The stop button: the recording ends and its file is uploaded.
  stop(): Promise<void> {
    return this.finish(true);
  }

  // The muted-microphone dialog's three ways out; each closes it for good.
  async openSettings(): Promise<void> {
    this.dismissMuted();
    await this.deps.openUrl(MICROPHONE_SETTINGS_URL).catch(() => undefined);
  }

  continueAnyway(): void {
    this.dismissMuted();
  }

  // The user said cancel: the recording ends, its file is deleted and
  // nothing is uploaded.
  cancelRecording(): Promise<void> {
    this.dismissMuted();
    return this.finish(false);
  }

  dispose(): void {
    this.disposed = true;
    this.stopPoll();
    this.clearListeners();
  }

  private dismissMuted(): void {
    this.muted.dismiss();
    this.set({ mutedDialog: false });
  }

  private async finish(upload: boolean): Promise<void> {
    if (!this.state.recording || this.stopping) return;
    this.stopping = true;
    let answer: RecorderStatus;
    try {
      answer = (await this.deps.invoke<RecorderStatus>(this.info.stop, {})) ?? {};
    } catch (e) {
      // Still recording: the poll goes on and the user may try again.
      this.set({ error: commandErrorText(e) });
      return;
    } finally {
      this.stopping = false;
    }
    this.stopPoll();
    const filePath = typeof answer.file_path === 'string' && answer.file_path !== '' ? answer.file_path : null;
    const elapsed = finite(answer.duration_seconds, this.state.elapsed);
    this.set({ recording: false, paused: false, elapsed, filePath: filePath ?? this.state.filePath, error: '' });
    if (!filePath) return;
    if (upload) {
      await this.upload(filePath, elapsed);
      return;
    }
    try {
      await this.deps.invoke('delete_local_file', { filePath });
    } catch (e) {
      this.set({ error: commandErrorText(e) });
    }
  }

  private startPoll(): void {
    this.stopPoll();
    this.timer = setInterval(() => void this.poll(), POLL_MS);
  }

  private stopPoll(): void {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
  }

  private async poll(): Promise<void> {
    // One status call at a time: a slow answer is not stacked upon.
    if (this.polling) return;
    this.polling = true;
    const attempt = this.attempt;
    let st: RecorderStatus;
    try {
      st = (await this.deps.invoke<RecorderStatus>(this.info.status, {})) ?? {};
    } catch {
      return; // the next tick tries again
    } finally {
      this.polling = false;
    }
    if (this.disposed || attempt !== this.attempt || !this.state.recording || this.stopping) return;

    // The recorder's level is smoothed across recordings: until the first
    // block of this one arrives (its duration is still 0) it reports where
    // the last one ended, and that fades over the first blocks. The muted
    // check hears only what this recording brought after that.
    const duration = finite(st.duration_seconds, 0);
    const level = duration > 0 ? finite(st.audio_level, 0) : 0;
    const patch: Partial<AudioRecorderState> = {
      elapsed: finite(st.duration_seconds, this.state.elapsed),
      paused: st.is_paused === true,
      levels: pushLevel(this.state.levels, level),
    };
    const heard = duration >= LEVEL_SETTLED_S ? level : 0;
    if (this.info.checksMuted && this.muted.observe(heard, this.deps.now())) patch.mutedDialog = true;
    this.set(patch);

    if (st.is_recording === false) await this.endedWithoutStop(st);
  }

  // The recorder ended the recording itself (or someone else stopped it):
  // say so, and upload what it wrote as a stop would.
  private async endedWithoutStop(st: RecorderStatus): Promise<void> {
    this.stopPoll();
    this.muted.dismiss();
    const filePath = typeof st.file_path === 'string' && st.file_path !== '' ? st.file_path : this.state.filePath;
    const elapsed = Math.max(this.state.elapsed, finite(st.duration_seconds, 0));
    this.set({ recording: false, paused: false, mutedDialog: false, elapsed, filePath, error: ENDED_UNEXPECTEDLY });
    if (filePath) await this.upload(filePath, elapsed, ENDED_UNEXPECTEDLY);
  }

  private async upload(filePath: string, durationSeconds: number, notice = ''): Promise<void> {
    this.set({ uploading: true, uploaded: false, progress: 10, error: notice });
    try {
      await this.deps.upload({
        filePath,
        durationSeconds,
        onProgress: (p) => this.set({ progress: p }),
      });
      this.set({ progress: 100, uploaded: true });
    } catch (e) {
      this.set({ error: uploadFailureText(e) });
    } finally {
      this.set({ uploading: false });
    }
  }
}
