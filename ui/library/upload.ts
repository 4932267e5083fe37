// The one road by which a file reaches the service: create a recording,
// obtain a pre-signed URL, PUT the bytes there, start processing. Callers
// differ only in how the bytes are put and which progress they show.
import { ApiClient, api } from '../api/ApiClient';
import { invoke } from '../bridge/native';

export type RecordingType = 'memo' | 'meeting' | 'upload' | 'screenshot' | 'screen_recording';
export type MediaType = 'image' | 'video' | 'document';

export interface NewRecording {
  title: string;
  durationSeconds: number;
  type: RecordingType;
  mediaType?: MediaType;
}

// Where a caller's progress bar stands at each point of the sequence. During
// a page PUT it follows `putFrom + putSpan * sent / total`.
export interface ProgressPlan {
  created: number;
  presigned: number;
  putSpan?: number;
  put: number;
  done: number;
}

export const UPLOAD_SCREEN_PROGRESS: ProgressPlan = { created: 20, presigned: 30, putSpan: 50, put: 85, done: 100 };
export const AUDIO_RECORDER_PROGRESS: ProgressPlan = { created: 20, presigned: 30, put: 85, done: 100 };
export const SCREENSHOT_PROGRESS: ProgressPlan = { created: 30, presigned: 40, putSpan: 40, put: 85, done: 100 };
export const SCREEN_RECORDING_PROGRESS: ProgressPlan = { created: 20, presigned: 30, put: 90, done: 100 };

// Puts the bytes to the pre-signed URL; `onFraction` reports the share sent.
export type PutBytes = (uploadUrl: string, contentType: string, onFraction: (f: number) => void) => Promise<void>;

export interface SequenceOptions {
  recording: NewRecording;
  contentType: string;
  put: PutBytes;
  plan?: ProgressPlan;
  onProgress?: (percent: number) => void;
  client?: ApiClient;
}

// Runs the four steps and answers the new recording's id. Any failure ends
// the sequence and reaches the caller unchanged; a recording created before
// the failure stays at the service.
export async function runUploadSequence(o: SequenceOptions): Promise<string> {
  const client = o.client ?? api;
  const report = (p: number | undefined) => {
    if (p !== undefined) o.onProgress?.(p);
  };
  const body: Record<string, unknown> = {
    title: o.recording.title,
    durationSeconds: o.recording.durationSeconds,
    type: o.recording.type,
  };
  if (o.recording.mediaType) body.mediaType = o.recording.mediaType;
  const created = await client.post<{ recording?: { id?: unknown } }>('recordings', body);
  const id = created?.recording?.id;
  if (typeof id !== 'string' && typeof id !== 'number') throw new Error('The service did not return a recording id');
  const recordingId = String(id);
  report(o.plan?.created);

  const presigned = await client.post<{ uploadUrl?: unknown }>('recordings/presign', { recordingId, contentType: o.contentType });
  const uploadUrl = presigned?.uploadUrl;
  if (typeof uploadUrl !== 'string' || uploadUrl === '') throw new Error('The service did not return an upload URL');
  report(o.plan?.presigned);

  const plan = o.plan;
  await o.put(uploadUrl, o.contentType, (f) => {
    if (plan?.putSpan !== undefined) report(plan.presigned + Math.round(plan.putSpan * f));
  });
  report(o.plan?.put);

  await client.post('processing/start', { recordingId });
  report(o.plan?.done);
  return recordingId;
}

// One PUT from the page with upload progress. Its only header is the
// content type: the pre-signed URL is the authorisation.
export function putWithProgress(
  uploadUrl: string,
  contentType: string,
  bytes: Blob | ArrayBuffer | ArrayBufferView,
  onProgress?: (sent: number, total: number) => void,
): Promise<void> {
  return new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    xhr.open('PUT', uploadUrl);
    xhr.setRequestHeader('Content-Type', contentType);
    xhr.upload.onprogress = (e) => {
      if (e.lengthComputable && e.total > 0) onProgress?.(e.loaded, e.total);
    };
    xhr.onload = () => (xhr.status < 400 ? resolve() : reject(new Error(`Upload failed: ${xhr.status}`)));
    xhr.onerror = () => reject(new Error('Network error'));
    xhr.onabort = () => reject(new Error('Network error'));
    xhr.send(bytes as XMLHttpRequestBodyInit);
  });
}

// The page PUT as a sequence step, its progress as a fraction.
export function pagePut(bytes: Blob | ArrayBuffer | ArrayBufferView): PutBytes {
  return (url, contentType, onFraction) => putWithProgress(url, contentType, bytes, (sent, total) => onFraction(sent / total));
}

// The clipboard image's PUT: no progress and the status is not looked at;
// only a failure in transport stops the sequence.
export function plainPut(bytes: Blob): PutBytes {
  return async (url, contentType) => {
    try {
      await fetch(url, { method: 'PUT', headers: { 'Content-Type': contentType }, body: bytes });
    } catch {
      throw new Error('Network error');
    }
  };
}

// The native PUT of a file that stays on disk.
export function nativePut(filePath: string): PutBytes {
  return (uploadUrl, contentType) =>
    invoke<unknown>('upload_file_to_presigned_url', { filePath, uploadUrl, contentType }).then(() => undefined);
}

export interface LocalFileUpload {
  filePath: string;
  title: string;
  // May carry a fraction; the service gets it rounded up, and at least
  // `minimumSeconds` (1 unless given: a meeting is never sent as 0 s).
  durationSeconds: number;
  minimumSeconds?: number;
  type?: RecordingType;
  contentType?: string;
  plan?: ProgressPlan;
  onProgress?: (percent: number) => void;
  client?: ApiClient;
}

// Seconds as the service takes them: rounded up to a whole number, and not
// below `minimum`.
export function wholeSeconds(seconds: number, minimum = 1): number {
  return Math.max(minimum, Math.ceil(Number.isFinite(seconds) ? seconds : 0));
}

// Uploads a local file through the native command, in its audio form (WAV,
// a memo, no media type) or its video form (MP4, a meeting, "video"). The
// file is neither moved nor removed. Answers the new recording's id.
export function uploadLocalFile(form: 'audio' | 'video', u: LocalFileUpload): Promise<string> {
  const video = form === 'video';
  return runUploadSequence({
    recording: {
      title: u.title,
      durationSeconds: wholeSeconds(u.durationSeconds, u.minimumSeconds),
      type: u.type ?? (video ? 'meeting' : 'memo'),
      mediaType: video ? 'video' : undefined,
    },
    contentType: u.contentType ?? (video ? 'video/mp4' : 'audio/wav'),
    put: nativePut(u.filePath),
    plan: u.plan,
    onProgress: u.onProgress,
    client: u.client,
  });
}

// A window-level event without data: the home list is stale.
export const RECORDINGS_CHANGED = 'tallyfern-recordings-changed';

export function announceRecordingsChanged(): void {
  window.dispatchEvent(new Event(RECORDINGS_CHANGED));
}

// "<prefix> <local date and time>", the title of recordings made here.
export function timestampedTitle(prefix: string, now: Date = new Date()): string {
  return `${prefix} ${now.toLocaleString()}`;
}
