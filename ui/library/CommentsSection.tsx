// The comment thread of a recording: the comments with their highlighted
// mentions, deleting one's own, and the composer with its "@" picker.
import { useRef, useState } from 'preact/hooks';
import { Icon } from '../shell/Icon';
import {
  Candidate,
  ComposerState,
  MAX_CANDIDATES_SHOWN,
  MAX_COMMENT_LENGTH,
  candidateName,
  editComposer,
  emptyComposer,
  matchingCandidates,
  pickCandidate,
  postable,
} from './mentions';
import { Comment, authorName, bodySegments, commentAge, commentAgeTurnsAt, initials, liveCount, topLevel } from './recordingDetail';
import { TurningText } from '../shell/TurningText';
import type { RecordingDetailModel } from './recordingDetailModel';

export interface CommentsSectionProps {
  model: RecordingDetailModel;
  comments: Comment[];
  audience: Candidate[];
  userId: string | null;
  posting: boolean;
}

function CommentItem({ c, mine, onDelete }: { c: Comment; mine: boolean; onDelete: () => void }) {
  const deleted = !!c.deletedAt;
  return (
    <li class="comment" data-id={c.id} style={{ display: 'flex', gap: '10px' }}>
      <span
        aria-hidden="true"
        style={{
          width: '28px',
          height: '28px',
          flex: '0 0 28px',
          borderRadius: '50%',
          display: 'flex',
          alignItems: 'center',
          justifyContent: 'center',
          background: 'var(--primary-soft)',
          color: 'var(--primary)',
          fontSize: '11px',
          fontWeight: 700,
        }}
      >
        {initials(c.author)}
      </span>
      <div style={{ flex: 1, minWidth: 0 }}>
        <div style={{ display: 'flex', alignItems: 'baseline', gap: '6px' }}>
          <span class="comment-author" style={{ fontSize: '13px', fontWeight: 600 }}>
            {deleted ? '[deleted]' : authorName(c.author)}
          </span>
          <span class="comment-age" style={{ fontSize: '11px', color: 'var(--text-muted)' }}>
            <TurningText read={(now) => ({ text: commentAge(c.createdAt, now), turnsAt: commentAgeTurnsAt(c.createdAt, now) })} />
          </span>
          {mine && !deleted ? (
            <button
              type="button"
              class="comment-delete"
              onClick={onDelete}
              style={{ marginLeft: 'auto', border: 'none', background: 'transparent', color: 'var(--text-muted)', fontSize: '11px', cursor: 'pointer' }}
            >
              Delete
            </button>
          ) : null}
        </div>
        {deleted ? (
          <p style={{ fontSize: '13px', fontStyle: 'italic', color: 'var(--text-muted)' }}>This comment was deleted.</p>
        ) : (
          <p class="comment-body" style={{ fontSize: '13px', lineHeight: 1.45, whiteSpace: 'pre-wrap', overflowWrap: 'anywhere', userSelect: 'text' }}>
            {bodySegments(c.body, c.bodyMentions).map((seg, i) =>
              seg.mention ? (
                <span
                  key={i}
                  class="comment-mention"
                  style={{ color: 'var(--primary)', fontWeight: 600, background: 'var(--primary-soft)', borderRadius: '4px', padding: '0 2px' }}
                >
                  {seg.text}
                </span>
              ) : (
                <span key={i}>{seg.text}</span>
              ),
            )}
          </p>
        )}
      </div>
    </li>
  );
}

export function CommentsSection({ model, comments, audience, userId, posting }: CommentsSectionProps) {
  const [composer, setComposer] = useState<ComposerState>(emptyComposer);
  const area = useRef<HTMLTextAreaElement>(null);

  const count = liveCount(comments);
  const shown = topLevel(comments);
  const candidates = composer.query ? matchingCandidates(audience, composer.query.query).slice(0, MAX_CANDIDATES_SHOWN) : [];

  const pick = (c: Candidate) => {
    const picked = pickCandidate(composer, c);
    if (!picked) return;
    setComposer(picked.state);
    // Set the text and caret now, not on the next frame: a key typed before
    // then would land at the old caret, in the middle of the new name.
    const el = area.current;
    if (!el) return;
    el.value = picked.state.text;
    el.focus();
    el.setSelectionRange(picked.caret, picked.caret);
  };

  const post = async () => {
    const { body, mentions } = postable(composer);
    if (body === '') return;
    const sentText = composer.text;
    if (await model.post(body, mentions)) {
      // Text typed while the post was on its way stays.
      setComposer((now) => (now.text === sentText ? emptyComposer : now));
    }
  };

  const remove = (c: Comment) => {
    if (window.confirm('Delete this comment?')) void model.deleteComment(c.id);
  };

  return (
    <section class="detail-comments" style={{ display: 'flex', flexDirection: 'column', gap: '10px' }}>
      <h3 style={sectionHeading}>
        <Icon name="chat_bubble_outline" size={18} color="var(--text-secondary)" />
        {count > 0 ? `Comments (${count})` : 'Comments'}
      </h3>
      {comments.length === 0 ? (
        <p style={{ fontSize: '12px', color: 'var(--text-muted)' }}>Be the first to comment. Use @ to tag teammates.</p>
      ) : (
        <ul style={{ display: 'flex', flexDirection: 'column', gap: '12px' }}>
          {shown.map((c) => (
            <CommentItem key={c.id} c={c} mine={!!userId && c.author?.id === userId} onDelete={() => remove(c)} />
          ))}
        </ul>
      )}
      <div style={{ position: 'relative' }}>
        {composer.query && candidates.length > 0 ? (
          <ul
            class="mention-list"
            role="listbox"
            style={{
              position: 'absolute',
              bottom: '100%',
              left: 0,
              right: 0,
              marginBottom: '4px',
              padding: '4px',
              borderRadius: '10px',
              border: '1px solid var(--border)',
              background: 'var(--bg)',
              boxShadow: '0 8px 24px rgba(0, 0, 0, 0.15)',
              zIndex: 5,
            }}
          >
            {candidates.map((c) => (
              <li key={c.userId}>
                <button
                  type="button"
                  role="option"
                  class="hover-ghost mention-candidate"
                  // Keep the text area's focus and caret while picking.
                  onMouseDown={(e) => e.preventDefault()}
                  onClick={() => pick(c)}
                  style={{
                    width: '100%',
                    textAlign: 'left',
                    padding: '6px 8px',
                    borderRadius: '6px',
                    border: 'none',
                    background: 'transparent',
                    cursor: 'pointer',
                    fontSize: '13px',
                  }}
                >
                  {candidateName(c)}
                </button>
              </li>
            ))}
          </ul>
        ) : null}
        <textarea
          ref={area}
          class="comment-input"
          rows={2}
          maxLength={MAX_COMMENT_LENGTH}
          placeholder="Add a comment. Use @ to tag teammates."
          value={composer.text}
          onInput={(e) => {
            const el = e.target as HTMLTextAreaElement;
            const next = editComposer(composer, el.value, el.selectionStart);
            setComposer(next);
            if (next.text !== el.value) el.value = next.text;
          }}
          style={{
            width: '100%',
            resize: 'vertical',
            padding: '10px 12px',
            borderRadius: '10px',
            border: '1px solid var(--border)',
            background: 'var(--bg)',
            fontSize: '13px',
            lineHeight: 1.4,
            outline: 'none',
            userSelect: 'text',
          }}
        />
      </div>
      <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between' }}>
        <span class="comment-counter" style={{ fontSize: '11px', color: 'var(--text-muted)', fontVariantNumeric: 'tabular-nums' }}>
          {composer.text.length}/{MAX_COMMENT_LENGTH}
        </span>
        <button
          type="button"
          class="hover-fade"
          disabled={posting || composer.text.trim() === ''}
          onClick={() => void post()}
          style={{
            padding: '7px 16px',
            borderRadius: '9px',
            border: 'none',
            background: 'var(--primary)',
            color: '#fff',
            fontSize: '13px',
            fontWeight: 600,
            cursor: 'pointer',
            opacity: posting || composer.text.trim() === '' ? 0.5 : 1,
          }}
        >
          {posting ? 'Posting…' : 'Post'}
        </button>
      </div>
    </section>
  );
}

export const sectionHeading = {
  display: 'flex',
  alignItems: 'center',
  gap: '6px',
  fontFamily: "'Manrope', sans-serif",
  fontSize: '14px',
  fontWeight: 700,
} as const;
