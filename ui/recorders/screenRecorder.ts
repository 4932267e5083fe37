// The screen recorder's state machine: the mode, the display and window
// pickers, the region chosen in the selector window, the request that the
// countdown starts, the recording with its status poll and preview, and
// the upload (native PUT, then the local file is removed).
import { invoke, listen, type UnlistenFn } from '../bridge/native';
import { SCREEN_RECORDING_PROGRESS, timestampedTitle, uploadLocalFile } from '../library/upload';
import type { Rect } from './region';
import { Store } from './store';
import { commandErrorText, uploadFailureText } from './text';

export type CaptureMode = 'fullscreen' | 'region' | 'window';

export interface DisplayInfo {
  index: number;
  name: string;
  x: number;
  y: number;
  width: number;
  height: number;
  scaleFactor: number;
  isPrimary: boolean;
}

export interface WindowInfo {
  windowId: number;
  ownerName?: string | null;
  title?: string | null;
  width: number;
  height: number;
}

export interface StartRequest {
  mode: CaptureMode;
  rect?: Rect;
  windowId?: number;
}

export interface ScreenRecorderState {
  mode: CaptureMode;
  showClicks: boolean;
  recording: boolean;
  elapsed: number;
  uploading: boolean;
  progress: number;
  uploaded: boolean;
  error: string;
  displays: DisplayInfo[];
  displayPicker: boolean;
  windows: WindowInfo[];
  windowPicker: boolean;
  pending: StartRequest | null;
  preview: string | null;
}

export const REGION_RESULT = 'region-selector://result';
export const REGION_CANCELLED = 'region-selector://cancelled';
export const STATUS_POLL_MS = 500;
export const PREVIEW_AFTER_MS = 1000;

export const MAIN_BUTTON_LABEL: Record<CaptureMode, string> = {
  fullscreen: 'Record full screen',
  region: 'Select region to record',
  window: 'Choose a window to record',
};

// The display picker's row texts and tile.
export function displayName(d: DisplayInfo): string {
  return d.isPrimary ? `${d.name} (primary)` : d.name;
}

export function displaySize(d: DisplayInfo): string {
  const base = `${d.width} × ${d.height}`;
  return d.scaleFactor > 1 ? `${base} @${d.scaleFactor}x` : base;
}

export function displayTile(d: DisplayInfo): { width: number; height: number } {
  const ratio = d.width > 0 ? d.height / d.width : 0;
  return { width: 56, height: Math.max(32, Math.round(ratio * 56)) };
}

export function videoContentType(path: string): string {
  return path.toLowerCase().endsWith('.mp4') ? 'video/mp4' : 'video/quicktime';
}

export function base64OfBytes(bytes: Uint8Array): string {
  let bin = '';
  const CHUNK = 0x8000;
  for (let i = 0; i < bytes.length; i += CHUNK) bin += String.fromCharCode(...bytes.subarray(i, i + CHUNK));
  return btoa(bin);
}

function asRect(payload: unknown): Rect | null {
  if (!payload || typeof payload !== 'object') return null;
  const p = payload as Record<string, unknown>;
  const ok = ['x', 'y', 'width', 'height'].every((k) => typeof p[k] === 'number' && Number.isFinite(p[k]));
  return ok ? { x: p.x as number, y: p.y as number, width: p.width as number, height: p.height as number } : null;
}

interface ScreenStatus {
  is_recording?: boolean;
  duration_seconds?: number | null;
  file_path?: string | null;
}

const showThisWindow = () => invoke('plugin:window|show', {}).catch(() => undefined);

export class ScreenRecorder extends Store<ScreenRecorderState> {
  private poll: ReturnType<typeof setInterval> | null = null;
  private previewTimer: ReturnType<typeof setTimeout> | null = null;
  private unlisteners: UnlistenFn[] = [];
  private disposed = false;

  constructor() {
    super({
      mode: 'fullscreen',
      showClicks: false,
      recording: false,
      elapsed: 0,
      uploading: false,
      progress: 0,
      uploaded: false,
      error: '',
      displays: [],
      displayPicker: false,
      windows: [],
      windowPicker: false,
      pending: null,
      preview: null,
    });
  }

  // Listens for the region selector's outcome while the screen is shown.
  async attach(): Promise<void> {
    const keep = (un: UnlistenFn) => (this.disposed ? un() : this.unlisteners.push(un));
    await Promise.all([
      listen<unknown>(REGION_RESULT, (e) => {
        const rect = asRect(e.payload);
        if (rect && !this.state.recording) this.set({ pending: { mode: 'region', rect } });
      }).then(keep),
      // A cancelled selection changes nothing.
      listen<unknown>(REGION_CANCELLED, () => undefined).then(keep),
    ]).catch((e) => console.error('[RecordScreen] cannot listen for the region selector:', e));
  }

  dispose(): void {
    this.disposed = true;
    for (const un of this.unlisteners.splice(0)) un();
    this.stopTimers();
    this.clearListeners();
  }

  setMode(mode: CaptureMode): void {
    this.set({ mode });
  }

  setShowClicks(showClicks: boolean): void {
    this.set({ showClicks });
  }

  // The main button, by the selected mode.
  async choose(): Promise<void> {
    const mode = this.state.mode;
    if (mode === 'fullscreen') {
      this.set({ pending: { mode: 'fullscreen' } });
    } else if (mode === 'region') {
      let displays: DisplayInfo[];
      try {
        displays = (await invoke<DisplayInfo[]>('list_displays', {})) ?? [];
      } catch (e) {
        this.set({ error: `Failed to list displays: ${commandErrorText(e)}` });
        return;
      }
      if (displays.length <= 1) await this.openSelector(displays[0]?.index ?? 0);
      else this.set({ displays, displayPicker: true });
    } else {
      try {
        const windows = (await invoke<WindowInfo[]>('list_recordable_windows', {})) ?? [];
        this.set({ windows, windowPicker: true });
      } catch (e) {
        this.set({ error: `Failed to list windows: ${commandErrorText(e)}` });
      }
    }
  }

  async pickDisplay(index: number): Promise<void> {
    this.set({ displayPicker: false });
    await this.openSelector(index);
  }

  pickWindow(windowId: number): void {
    this.set({ windowPicker: false, pending: { mode: 'window', windowId } });
  }

  closePickers(): void {
    this.set({ displayPicker: false, windowPicker: false });
  }

  // The countdown's two ends.
  countdownDone(): Promise<void> {
    const request = this.state.pending;
    this.set({ pending: null });
    return request ? this.start(request) : Promise.resolve();
  }

  countdownCancelled(): void {
    this.set({ pending: null });
  }

  async start(request: StartRequest): Promise<void> {
    this.set({ error: '', preview: null });
    try {
      await invoke('start_screen_recording', {
        mode: request.mode,
        rect: request.rect ?? null,
        windowId: request.windowId ?? null,
        showClicks: this.state.showClicks,
      });
    } catch (e) {
      this.set({ error: commandErrorText(e) });
      await showThisWindow();
      return;
    }
    if (this.disposed) return;
    this.set({ recording: true, elapsed: 0, uploaded: false });
    await showThisWindow();
    this.poll = setInterval(() => {
      invoke<ScreenStatus>('get_screen_recording_status', {}).then(
        (st) => {
          const d = st?.duration_seconds;
          if (this.state.recording && typeof d === 'number' && Number.isFinite(d)) this.set({ elapsed: d });
        },
        () => undefined,
      );
    }, STATUS_POLL_MS);
    this.previewTimer = setTimeout(() => void this.takePreview(), PREVIEW_AFTER_MS);
  }

  async stop(): Promise<void> {
    if (!this.state.recording) return;
    let answer: ScreenStatus;
    try {
      answer = (await invoke<ScreenStatus>('stop_screen_recording', {})) ?? {};
    } catch (e) {
      this.set({ error: commandErrorText(e) });
      return;
    }
    this.stopTimers();
    const d = answer.duration_seconds;
    const elapsed = typeof d === 'number' && Number.isFinite(d) ? d : this.state.elapsed;
    this.set({ recording: false, elapsed });
    const filePath = answer.file_path;
    if (typeof filePath === 'string' && filePath !== '') await this.upload(filePath, elapsed);
  }

  private async upload(filePath: string, elapsed: number): Promise<void> {
    this.set({ uploading: true, progress: 10, error: '' });
    try {
      await uploadLocalFile('video', {
        filePath,
        title: timestampedTitle('Screen Recording'),
        durationSeconds: elapsed,
        // Rounded up; a recorder that reports 0 s sends 0.
        minimumSeconds: 0,
        type: 'screen_recording',
        contentType: videoContentType(filePath),
        plan: SCREEN_RECORDING_PROGRESS,
        onProgress: (p) => this.set({ progress: p }),
      });
      this.set({ progress: 100, uploaded: true });
      await invoke('delete_local_file', { filePath }).catch((e) =>
        console.error('[RecordScreen] failed to delete local file:', e),
      );
    } catch (e) {
      console.error('Screen recording upload failed:', e);
      this.set({ error: uploadFailureText(e) });
    } finally {
      this.set({ uploading: false });
    }
  }

  private async openSelector(index: number): Promise<void> {
    try {
      await invoke('open_region_selector', { displayIndex: index });
    } catch (e) {
      this.set({ error: `Failed to open region selector: ${commandErrorText(e)}` });
    }
  }

  private async takePreview(): Promise<void> {
    this.previewTimer = null;
    try {
      const path = await invoke<string>('take_screenshot', { mode: 'fullscreen' });
      const bytes = await invoke<Uint8Array>('plugin:fs|read_file', { path });
      if (this.state.recording) this.set({ preview: `data:image/png;base64,${base64OfBytes(new Uint8Array(bytes))}` });
    } catch (e) {
      console.error('[RecordScreen] thumbnail capture failed:', e);
    }
  }

  private stopTimers(): void {
    if (this.poll !== null) clearInterval(this.poll);
    if (this.previewTimer !== null) clearTimeout(this.previewTimer);
    this.poll = null;
    this.previewTimer = null;
  }
}
