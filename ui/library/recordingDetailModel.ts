// One recording's detail screen as plain state: the detail, its comments and
// their poll, renaming, action items, the share link and the comment thread.
import { ApiClient, api } from '../api/ApiClient';
import { fetchCurrentUser } from '../account/token';
import type { Mention } from './mentions';
import { ActionItem, Comment, Detail, parseAudience, parseComments, parseDetail } from './recordingDetail';
import { copyShareLink } from './shareLink';

export const COMMENTS_POLL_MS = 15_000;
export const SHARE_INDICATION_MS = 2000;

export interface DetailState {
  loading: boolean;
  detail: Detail | null;
  comments: Comment[];
  audience: Array<{ userId: string; name: string | null; email: string | null }>;
  userId: string | null;
  // The share button's answer for two seconds after a click.
  share: 'copied' | 'failed' | null;
  posting: boolean;
}

export interface DetailModelOptions {
  client?: ApiClient;
  currentUserId?: () => Promise<string | null>;
  writeClipboard?: (text: string) => Promise<void>;
}

export class RecordingDetailModel {
  private current: DetailState = {
    loading: true,
    detail: null,
    comments: [],
    audience: [],
    userId: null,
    share: null,
    posting: false,
  };
  private readonly subscribers = new Set<(s: DetailState) => void>();
  private readonly client: ApiClient;
  private readonly path: string;
  private poll: ReturnType<typeof setInterval> | null = null;
  private shareTimer: ReturnType<typeof setTimeout> | null = null;
  private disposed = false;

  constructor(
    readonly recordingId: string,
    private readonly o: DetailModelOptions = {},
  ) {
    this.client = o.client ?? api;
    this.path = `recordings/${encodeURIComponent(recordingId)}`;
  }

  get state(): DetailState {
    return this.current;
  }

  subscribe(fn: (s: DetailState) => void): () => void {
    this.subscribers.add(fn);
    return () => this.subscribers.delete(fn);
  }

  async open(): Promise<void> {
    let detail: Detail | null = null;
    try {
      detail = parseDetail(await this.client.get(this.path));
    } catch {
      detail = null;
    }
    if (this.disposed) return;
    this.update({ loading: false, detail });
    void this.loadComments();
    const who = this.o.currentUserId ?? (async () => (await fetchCurrentUser())?.id ?? null);
    void who().then(
      (userId) => !this.disposed && this.update({ userId: userId ? String(userId) : null }),
      () => undefined,
    );
    if (!this.disposed) this.poll = setInterval(() => void this.loadComments(), COMMENTS_POLL_MS);
  }

  dispose(): void {
    this.disposed = true;
    if (this.poll !== null) clearInterval(this.poll);
    if (this.shareTimer !== null) clearTimeout(this.shareTimer);
    this.poll = this.shareTimer = null;
    this.subscribers.clear();
  }

  // Both lists or neither: a failure of either leaves them as they were.
  async loadComments(): Promise<void> {
    try {
      const [comments, audience] = await Promise.all([
        this.client.get(`${this.path}/comments`),
        this.client.get(`${this.path}/comments/audience`),
      ]);
      if (!this.disposed) this.update({ comments: parseComments(comments), audience: parseAudience(audience) });
    } catch {
      // Silent; the next poll tries again.
    }
  }

  // Sends the trimmed title when it is new; answers whether it was saved.
  async rename(edited: string): Promise<boolean> {
    const title = edited.trim();
    const detail = this.current.detail;
    if (!detail || title === '' || title === detail.title) return false;
    try {
      await this.client.patch(this.path, { title });
    } catch {
      return false;
    }
    if (this.disposed || !this.current.detail) return false;
    this.update({ detail: { ...this.current.detail, title } });
    return true;
  }

  async toggleItem(item: ActionItem): Promise<void> {
    const isCompleted = !item.isCompleted;
    try {
      await this.client.patch(`${this.path}/action-items/${encodeURIComponent(item.id)}`, { isCompleted });
    } catch {
      return;
    }
    const detail = this.current.detail;
    if (this.disposed || !detail) return;
    this.update({
      detail: { ...detail, actionItems: detail.actionItems.map((i) => (i.id === item.id ? { ...i, isCompleted } : i)) },
    });
  }

  // The indication shows once the link is on the clipboard, or says that
  // it could not be put there.
  async share(): Promise<void> {
    let outcome: 'copied' | 'failed';
    try {
      await copyShareLink(this.recordingId, { preferShareUrl: false, client: this.client, write: this.o.writeClipboard });
      outcome = 'copied';
    } catch {
      outcome = 'failed';
    }
    if (this.disposed) return;
    if (this.shareTimer !== null) clearTimeout(this.shareTimer);
    this.update({ share: outcome });
    this.shareTimer = setTimeout(() => {
      this.shareTimer = null;
      this.update({ share: null });
    }, SHARE_INDICATION_MS);
  }

  // Posts a comment; answers whether the service took it.
  async post(body: string, mentions: Mention[]): Promise<boolean> {
    if (this.current.posting || body.trim() === '') return false;
    this.update({ posting: true });
    try {
      await this.client.post(`${this.path}/comments`, { body, mentions });
    } catch {
      if (!this.disposed) this.update({ posting: false });
      return false;
    }
    if (this.disposed) return true;
    this.update({ posting: false });
    void this.loadComments();
    return true;
  }

  async deleteComment(commentId: string): Promise<void> {
    try {
      await this.client.delete(`${this.path}/comments/${encodeURIComponent(commentId)}`);
    } catch {
      return;
    }
    if (!this.disposed) await this.loadComments();
  }

  private update(change: Partial<DetailState>): void {
    this.current = { ...this.current, ...change };
    for (const fn of [...this.subscribers]) {
      try {
        fn(this.current);
      } catch (e) {
        console.error('[RecordingDetail] subscriber failed:', e);
      }
    }
  }
}
