// Follows online meetings on the desktop: records a detected (or hand-started)
// meeting through the system-audio recorder, watches the running recording
// for long silence and excessive length, and uploads it as a meeting
// recording when it ends. Every outcome is told by desktop notification.
//
// One instance lives for the main window's page; its notifier, clock, bridge
// and upload road are handed in so that tests can replace them.
import { ApiClient } from '../api/ApiClient';
import type { LocalFileUpload } from '../library/upload';
import { DetectorStatus, DetectorStatusStore, DetectorStatusText, StoppedReason, Subscribers } from './detectorStatus';
import { isAutoCaptureEnabled, isAutoCaptureVideoEnabled } from './settings';
import { DetectedMeeting, DetectionScan, MeetingBridge, Notifier, SystemAudioStatus, errorText, loggableError } from './types';

export type CapturePhase = 'starting' | 'recording' | 'stopping' | 'uploading';
export type StopReason = 'meeting-ended' | 'user-stop';

export interface MeetingCapture {
  meetingUrl: string | null;
  title: string;
  platform: string;
  startedAt: number;
  filePath: string | null;
  phase: CapturePhase;
  videoRequested: boolean;
  startedBy: 'detector' | 'manual';
}

export interface StartOutcome {
  started: boolean;
  // The recorder's refusal, when it refused.
  error: string | null;
}

export const MIN_UPLOAD_SECONDS = 10;
export const HEALTH_POLL_MS = 30_000;
export const AUDIBLE_LEVEL = 0.001;
export const SILENCE_ALERT_MS = 25 * 60_000;
export const SILENCE_ALERT_SPACING_MS = 60 * 60_000;
export const FIRST_LONG_ALERT_MS = 3 * 3_600_000;
export const LONG_ALERT_STEP_MS = 2 * 3_600_000;

export interface Clock {
  now(): number;
  // For time spans (the detector's stall watch): the wall clock may be set
  // back or forward; this one only moves on. Defaults to now().
  monotonic?(): number;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

export const realClock: Clock = {
  now: () => Date.now(),
  monotonic: () => performance.now(),
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
};

export interface MeetingAutoCaptureDeps {
  bridge: MeetingBridge;
  notifier: Notifier;
  upload: (form: 'audio' | 'video', u: LocalFileUpload) => Promise<string>;
  announceRecordingsChanged: () => void;
  // The sign-in token when a capture begins: its upload goes to the account
  // that made it, even when the user signs out before it ends.
  token: () => string | null;
  clock?: Clock;
}

// Private to one capture, beside its public record.
interface CaptureRun {
  token: string | null;
  // A stop asked for while the recorder was still starting.
  pendingStop: StopReason | null;
}

export class MeetingAutoCapture {
  private capture: MeetingCapture | null = null;
  private run: CaptureRun | null = null;
  private readonly captureSubscribers = new Subscribers<MeetingCapture | null>();
  private readonly clock: Clock;
  readonly detector: DetectorStatusStore;

  private healthTimer: unknown = null;
  private lastHeardAt = 0;
  private lastSilenceAlertAt = 0;
  private nextLongAlertMs = FIRST_LONG_ALERT_MS;

  private silenceListenerAdded = false;
  private actionListenerAdded = false;

  constructor(private readonly deps: MeetingAutoCaptureDeps) {
    this.clock = deps.clock ?? realClock;
    this.detector = new DetectorStatusStore(() => (this.clock.monotonic ?? this.clock.now).call(this.clock));
  }

  get current(): MeetingCapture | null {
    return this.capture;
  }

  subscribeCapture(listener: (c: MeetingCapture | null) => void): () => void {
    return this.captureSubscribers.add(listener, this.capture);
  }

  subscribeDetectorStatus(listener: (s: DetectorStatus) => void): () => void {
    return this.detector.subscribe(listener);
  }

  setDetectorRunning(running: boolean, reason: StoppedReason | null = null): void {
    this.detector.setRunning(running, reason);
  }

  recordDetectorScan(scan: DetectionScan): void {
    this.detector.recordScan(scan);
  }

  // Read on the detector's own clock, the one its scans are stamped with.
  describeDetectorStatus(autoCapture: boolean, userAgent?: string): DetectorStatusText {
    return this.detector.describe(autoCapture, userAgent);
  }

  // "meeting-detected": true when a capture now runs or already did.
  async startAutoCapture(meeting: DetectedMeeting): Promise<boolean> {
    if (!isAutoCaptureEnabled()) return false;
    return (await this.beginCapture(meeting, 'detector')).started;
  }

  // "Record this meeting".
  startManualCapture(): Promise<StartOutcome> {
    return this.beginCapture({ platform: 'manual', title: 'Meeting', meeting_url: null }, 'manual');
  }

  private set(next: MeetingCapture | null): void {
    this.capture = next;
    if (next === null) this.run = null;
    this.captureSubscribers.announce(next);
  }

  private patch(fields: Partial<MeetingCapture>): MeetingCapture {
    const next = { ...this.capture!, ...fields };
    this.set(next);
    return next;
  }

  private notify(title: string, body: string): void {
    try {
      void Promise.resolve(this.deps.notifier.notify(title, body)).catch(() => undefined);
    } catch {
      // A notification that cannot be posted is not worth more than its absence.
    }
  }

  private notifyWithActions(title: string, body: string): void {
    try {
      void Promise.resolve(this.deps.notifier.notifyWithActions(title, body)).catch(() => undefined);
    } catch {
      // As above.
    }
  }

  private addPageListeners(): void {
    if (!this.silenceListenerAdded) {
      this.silenceListenerAdded = true;
      this.deps.bridge
        .listen('system-audio-silence-warning', () =>
          this.notify('No audio detected', 'Check that your microphone and speakers are working. The recording may be empty.'),
        )
        .catch(() => undefined);
    }
    if (!this.actionListenerAdded) {
      this.actionListenerAdded = true;
      this.deps.notifier.addNotificationActionListener((id) => this.onAction(id));
    }
  }

  private onAction(actionId: string): void {
    if (!this.capture) return;
    if (actionId === 'stop-recording') {
      void this.stopAutoCapture('user-stop');
    } else if (actionId === 'keep-recording') {
      const now = this.clock.now();
      this.lastHeardAt = now;
      this.lastSilenceAlertAt = now;
    }
  }

  private async beginCapture(meeting: DetectedMeeting, startedBy: 'detector' | 'manual'): Promise<StartOutcome> {
    this.addPageListeners();
    // Tested and taken with no wait in between: a second start changes nothing.
    if (this.capture) return { started: true, error: null };
    const videoRequested = isAutoCaptureVideoEnabled();
    const run: CaptureRun = { token: this.deps.token(), pendingStop: null };
    this.run = run;
    this.set({
      meetingUrl: meeting.meeting_url ?? null,
      title: meeting.title || 'Meeting',
      platform: meeting.platform,
      startedAt: this.clock.now(),
      filePath: null,
      phase: 'starting',
      videoRequested,
      startedBy,
    });

    let path: unknown;
    try {
      path = await this.deps.bridge.invoke<unknown>('start_system_audio_recording', { wantVideo: videoRequested });
      if (typeof path !== 'string' || path === '') throw new Error('The recorder gave no file path');
    } catch (e) {
      console.error('[autoCapture] start_system_audio_recording failed:', e);
      const error = errorText(e);
      if (error.includes('SCREEN_RECORDING_PERMISSION_REQUIRED')) {
        this.notify(
          'Screen Recording permission needed',
          'Enable Tally Fern in System Settings ▸ Privacy & Security ▸ Screen Recording, then fully quit and reopen the app.',
        );
      }
      if (this.run === run) this.set(null);
      return { started: false, error };
    }

    this.patch({ filePath: path, phase: 'recording' });
    this.startHealthWatch();
    this.notify('Recording meeting', meeting.title || 'Capturing audio…');
    if (run.pendingStop) void this.stopAutoCapture(run.pendingStop);
    return { started: true, error: null };
  }

  private startHealthWatch(): void {
    this.stopHealthWatch();
    this.lastHeardAt = this.clock.now();
    this.lastSilenceAlertAt = 0;
    this.nextLongAlertMs = FIRST_LONG_ALERT_MS;
    this.healthTimer = this.clock.setInterval(() => void this.healthPoll(), HEALTH_POLL_MS);
  }

  private stopHealthWatch(): void {
    if (this.healthTimer !== null) this.clock.clearInterval(this.healthTimer);
    this.healthTimer = null;
  }

  // One poll of the health watch.
  private async healthPoll(): Promise<void> {
    if (this.capture?.phase !== 'recording') return;
    let status: SystemAudioStatus;
    try {
      status = await this.deps.bridge.invoke<SystemAudioStatus>('get_system_audio_status');
    } catch {
      return;
    }
    if (!status?.is_recording) return;
    const capture = this.capture;
    if (capture?.phase !== 'recording') return;
    const now = this.clock.now();
    if (status.audio_level >= AUDIBLE_LEVEL) this.lastHeardAt = now;

    const silentMs = now - this.lastHeardAt;
    if (
      silentMs >= SILENCE_ALERT_MS &&
      (this.lastSilenceAlertAt === 0 || now - this.lastSilenceAlertAt >= SILENCE_ALERT_SPACING_MS)
    ) {
      this.lastSilenceAlertAt = now;
      const minutes = Math.round(silentMs / 60_000);
      this.notifyWithActions(
        'Still recording — no audio detected',
        `No sound for ${minutes} min in "${capture.title}". If the meeting ended, stop to save it. If you're still in it, keep recording.`,
      );
    }

    const lengthMs = status.duration_seconds * 1000;
    if (lengthMs >= this.nextLongAlertMs) {
      while (this.nextLongAlertMs <= lengthMs) this.nextLongAlertMs += LONG_ALERT_STEP_MS;
      const hours = Math.floor(lengthMs / 3_600_000);
      this.notifyWithActions(
        `Still recording — ${hours}h so far`,
        `"${capture.title}" has been recording for ${hours} hours. Stop to save it, or keep going if the meeting is still running.`,
      );
    }
  }

  // Ends the capture: "meeting-ended" from the detector (a capture started by
  // hand goes on) or "user-stop". A stop while one is already under way is
  // ignored, so the first stop's upload completes and the capture ends once.
  async stopAutoCapture(reason: StopReason = 'meeting-ended'): Promise<void> {
    const capture = this.capture;
    const run = this.run;
    if (!capture || !run) return;
    if (reason === 'meeting-ended' && capture.startedBy === 'manual') return;
    if (capture.phase === 'stopping' || capture.phase === 'uploading') return;
    if (capture.phase === 'starting') {
      // The recorder has not answered yet; stop as soon as it has.
      run.pendingStop ??= reason;
      return;
    }

    this.stopHealthWatch();
    this.patch({ phase: 'stopping' });

    let status: SystemAudioStatus;
    try {
      status = await this.deps.bridge.invoke<SystemAudioStatus>('stop_system_audio_recording');
    } catch (e) {
      console.error('[autoCapture] stop_system_audio_recording failed:', e);
      this.notify('Recording failed', 'Could not finalize the meeting recording.');
      this.set(null);
      return;
    }

    const file = status?.file_path || capture.filePath;
    const seconds = Number.isFinite(status?.duration_seconds) ? status.duration_seconds : 0;
    if (!file || seconds < MIN_UPLOAD_SECONDS) {
      if (file) {
        this.deps.bridge
          .invoke('delete_local_file', { filePath: file })
          .catch((e) => console.error('[autoCapture] failed to delete short-recording file:', e));
      }
      this.set(null);
      this.notify(
        'Recording too short',
        `Meeting lasted ${Math.round(seconds)}s — recordings under ${MIN_UPLOAD_SECONDS}s aren't saved.`,
      );
      return;
    }

    const uploading = this.patch({ filePath: file, phase: 'uploading' });
    const video = status.media_type === 'video';
    try {
      await this.deps.upload(video ? 'video' : 'audio', {
        filePath: file,
        title: uploading.title || 'Meeting',
        durationSeconds: seconds,
        type: 'meeting',
        contentType: video ? 'video/mp4' : 'audio/wav',
        client: run.token ? new ApiClient({ token: () => run.token }) : undefined,
      });
      this.notify('Meeting recorded', 'Tally Fern is generating your AI summary now.');
      this.deps.announceRecordingsChanged();
    } catch (e) {
      console.error('[autoCapture] upload failed:', loggableError(e));
      this.notify('Upload failed', 'Could not upload the meeting recording. Please check your connection.');
    }
    this.set(null);
  }
}
