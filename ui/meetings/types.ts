// Records the native meeting detector and system-audio recorder answer.

export interface DetectedMeeting {
  platform: string;
  title: string;
  meeting_url: string | null;
}

export interface DetectionScan {
  matched: DetectedMeeting | null;
  browser_windows: number;
  titled_windows: number;
  sample_titles: string[];
}

export interface SystemAudioStatus {
  is_recording: boolean;
  duration_seconds: number;
  file_path: string | null;
  audio_level: number;
  media_type: string;
}

// What the meeting code needs of the native bridge; tests hand in a fake.
export interface MeetingBridge {
  invoke<T>(command: string, args?: Record<string, unknown>): Promise<T>;
  listen<T>(
    event: string,
    handler: (e: { event: string; payload: T }) => void,
    options?: { reuseUnchanged?: boolean },
  ): Promise<() => void>;
}

// Desktop notifications as the page posts them.
export interface Notifier {
  notify(title: string, body: string): unknown;
  notifyWithActions(title: string, body: string): unknown;
  addNotificationActionListener(listener: (actionId: string) => void): () => void;
}

export function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  return typeof e === 'string' ? e : String(e);
}

// An error's text for the log, with the query of every link cut off: a
// pre-signed upload URL's signature must not reach the log.
export function loggableError(e: unknown): string {
  return errorText(e).replace(/(https?:\/\/[^\s?#"'<>]+)[?#][^\s"'<>]*/g, '$1?…');
}
