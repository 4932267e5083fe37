// What a live or cloud dictation types into the focused application: each
// result's new tail is queued and typed one piece at a time, in order; a
// piece that did not go out comes off the committed text and goes out again
// with the next result. The Native engine's results also follow its segment
// rules (anchors, implicit and explicit segment restarts).
//
// The dictation controller decides whether a result is taken at all (engine
// and state); this module only turns taken results into typing.
import { invoke } from '../bridge/native';
import type { DictationLog } from './reporting';
import type { TypeTextResult } from './types';

export const SEGMENT_RESTART_DEBOUNCE_MS = 1200;
export const LIVE_FALLBACK_WAIT_MS = 250;

// What the queue asks of its dictation.
export interface TypingHost {
  log: DictationLog;
  // The whole text of the current dictation as last received.
  showPartial(text: string): void;
  // A piece met Secure Input: typing is blocked.
  secureInput(): void;
  // The full session restart after a failed segment restart failed too.
  restartFailed(error: unknown): void;
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// Leading UTF-16 code units equal in both texts.
export function commonPrefixLength(a: string, b: string): number {
  const n = Math.min(a.length, b.length);
  let i = 0;
  while (i < n && a.charCodeAt(i) === b.charCodeAt(i)) i++;
  return i;
}

const endsWithSpace = (s: string) => /\s$/.test(s);

export class TypingQueue {
  // Text of the current dictation.
  private committedText = '';
  private segmentBase = '';
  private segmentAnchor = '';
  private lastLiveText = '';
  private lastRestartAt = 0;

  // One piece at a time, in order. A reset moves to a new generation; a
  // drain of an older one stops touching anything once its call answers.
  private pieces: string[] = [];
  private draining = false;
  private generation = 0;
  private inFlight: Promise<unknown> = Promise.resolve();

  constructor(private readonly host: TypingHost) {}

  // A new dictation starts from nothing typed, no segment and an empty queue.
  reset(): void {
    this.committedText = '';
    this.segmentBase = '';
    this.segmentAnchor = '';
    this.lastLiveText = '';
    this.lastRestartAt = 0;
    this.pieces = [];
    this.draining = false;
    this.generation += 1;
  }

  // Queues a piece to type and makes sure the queue is being typed.
  private queue(piece: string): void {
    this.pieces.push(piece);
    void this.drainTypingQueue();
  }

  // Types what `full` adds to the text committed so far; false (nothing
  // typed, nothing changed) when `full` does not continue that text.
  private typeContinuation(full: string): boolean {
    if (!full.startsWith(this.committedText)) return false;
    const rest = full.slice(this.committedText.length);
    this.committedText = full;
    if (rest !== '') this.queue(rest);
    return true;
  }

  onCloudResult(text: string, isFinal: boolean): void {
    const full = this.segmentBase + text;
    this.host.showPartial(full);
    // Where the service revised text already typed, it stays as typed.
    if (!this.typeContinuation(full)) this.committedText = full;
    // Segments join exactly as the service sends them.
    if (isFinal) this.segmentBase = full;
  }

  onLiveResult(rawText: string, isFinal: boolean): void {
    let text = rawText;
    const previous = this.lastLiveText;
    this.lastLiveText = rawText;

    if (this.segmentAnchor !== '') {
      if (text.startsWith(this.segmentAnchor)) {
        const rest = text.slice(this.segmentAnchor.length);
        if (rest.trim() === '') return;
        // The base already ends with the separating space.
        text = rest.trimStart();
      } else {
        this.segmentAnchor = '';
      }
    }

    let full = this.segmentBase + text;
    const typed = this.committedText;
    if (
      text !== '' &&
      typed !== '' &&
      previous !== '' &&
      !full.startsWith(typed) &&
      commonPrefixLength(text, previous) < previous.length / 2
    ) {
      // The recogniser began a new segment by itself.
      this.segmentAnchor = previous;
      const base = endsWithSpace(typed) ? typed : `${typed} `;
      this.segmentBase = base;
      if (base.length > this.committedText.length) {
        this.queue(base.slice(this.committedText.length));
        this.committedText = base;
      }
      full = base + text;
      this.host.log.log(`[dictate/live] implicit segment restart detected — typed=${typed.length} new=${text.length}`);
    }

    this.host.showPartial(full);

    if (full.length > this.committedText.length) {
      if (!this.typeContinuation(full)) {
        // Typing resumes at the next word boundary after what was typed.
        const p = commonPrefixLength(full, this.committedText);
        const s = full.indexOf(' ', p);
        this.committedText = full;
        if (s >= 0 && s !== full.length - 1) this.queue(full.slice(s));
      }
    }

    if (isFinal) void this.restartSegment('final');
  }

  async restartSegment(reason: string): Promise<void> {
    const now = Date.now();
    if (this.lastRestartAt !== 0 && now - this.lastRestartAt < SEGMENT_RESTART_DEBOUNCE_MS) return;
    this.lastRestartAt = now;
    this.segmentAnchor = this.lastLiveText;
    const committed = this.committedText;
    const base = committed !== '' && !endsWithSpace(committed) ? `${committed} ` : committed;
    this.segmentBase = base;
    if (base.length > committed.length) {
      this.queue(' ');
      this.committedText = base;
    }
    const out = this.host.log;
    out.log(`[dictate/live] restart segment (${reason}), committed=${base.length}`);
    try {
      await invoke('dictate_live_restart_segment');
    } catch (e) {
      out.warn('[dictate/live] restart_segment failed, attempting full session restart:', e);
      await invoke('dictate_live_stop').catch(() => undefined);
      await sleep(LIVE_FALLBACK_WAIT_MS);
      try {
        await invoke('dictate_live_start');
        out.log('[dictate/live] full session restart succeeded');
      } catch (e2) {
        out.warn('[dictate/live] full session restart also failed:', e2);
        this.lastRestartAt = 0;
        this.host.restartFailed(e2);
      }
    }
  }

  private async typePiece(piece: string): Promise<TypeTextResult | null> {
    let r: TypeTextResult;
    try {
      r = await invoke<TypeTextResult>('dictate_type_text', { text: piece });
    } catch (e) {
      this.host.log.warn('[dictate/live] type_text invocation failed:', e);
      return null;
    }
    if (r?.secure_input === true) {
      this.host.secureInput();
    } else if (r && !r.typed && !r.skipped_self && r.error) {
      this.host.log.warn('[dictate/live] type_text failed:', r.error);
    }
    return r ?? null;
  }

  // Cuts the pieces that were not typed off the end of the committed text.
  private rollBack(pieces: string[]): void {
    const n = pieces.reduce((sum, p) => sum + p.length, 0);
    this.committedText = this.committedText.slice(0, Math.max(0, this.committedText.length - n));
  }

  async drainTypingQueue(): Promise<void> {
    if (this.draining) return;
    this.draining = true;
    const generation = this.generation;
    try {
      // A call of an earlier dictation may still be on its way.
      await this.inFlight;
      while (generation === this.generation && this.pieces.length > 0) {
        const piece = this.pieces.shift()!;
        if (piece === '') continue;
        const call = this.typePiece(piece);
        this.inFlight = call;
        const r = await call;
        if (generation !== this.generation) return;
        const failed = !r || (!r.typed && !r.skipped_self && !r.secure_input);
        if (failed || r.skipped_self) {
          // This piece and every piece behind it were not typed: they come
          // off the committed text and go out again with the next result.
          this.rollBack([piece, ...this.pieces]);
          this.pieces = [];
          return;
        }
      }
    } finally {
      if (generation === this.generation) this.draining = false;
    }
  }
}
