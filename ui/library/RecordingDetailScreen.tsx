// One recording of the service: title (click to rename), summary, comments,
// action items, takeaways, decisions and the start of the transcript.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { webAppUrl } from '../api/config';
import { openExternalUrl } from '../shell/external';
import { Icon } from '../shell/Icon';
import { ScreenHeader, headerIconButton, screenStyle } from '../shell/ScreenHeader';
import { Spinner } from '../shell/Spinner';
import { CommentsSection, sectionHeading } from './CommentsSection';
import { useModelState } from './hooks';
import { formatDuration } from './recordingRows';
import { detailDate, statusText } from './recordingDetail';
import { RecordingDetailModel } from './recordingDetailModel';

export interface RecordingDetailScreenProps {
  recordingId: string;
  onBack: () => void;
}

const boxedLine = {
  padding: '8px 10px',
  borderRadius: '8px',
  background: 'var(--bg-surface)',
  border: '1px solid var(--border)',
  fontSize: '13px',
  lineHeight: 1.45,
  userSelect: 'text',
} as const;

export function RecordingDetailScreen({ recordingId, onBack }: RecordingDetailScreenProps) {
  const model = useMemo(() => new RecordingDetailModel(recordingId), [recordingId]);
  const s = useModelState(model);
  const [editing, setEditing] = useState<string | null>(null);
  const titleInput = useRef<HTMLInputElement>(null);
  // Escape ends editing without saving, before the field's blur can save.
  const cancelled = useRef(false);

  useEffect(() => {
    void model.open();
    return () => model.dispose();
  }, [model]);

  useEffect(() => {
    if (editing !== null) titleInput.current?.focus();
  }, [editing !== null]);

  const openInWeb = () => {
    openExternalUrl(webAppUrl(`recordings/${encodeURIComponent(recordingId)}`)).catch((e) => console.error('Failed to open browser:', e));
  };

  if (s.loading) {
    return (
      <div class="detail-screen" data-state="loading" style={screenStyle}>
        <ScreenHeader title="Loading..." onBack={onBack} style={headerBox} />
        <div style={{ flex: 1, display: 'flex', alignItems: 'center', justifyContent: 'center' }}>
          <Spinner size={28} />
        </div>
      </div>
    );
  }

  const d = s.detail;
  if (!d) {
    return (
      <div class="detail-screen" data-state="missing" style={screenStyle}>
        <ScreenHeader title="Not Found" onBack={onBack} style={headerBox} />
        <p style={{ padding: '32px 20px', textAlign: 'center', fontSize: '13px', color: 'var(--text-secondary)' }}>Recording not found.</p>
      </div>
    );
  }

  const finishEditing = async () => {
    const text = editing;
    setEditing(null);
    if (cancelled.current) {
      cancelled.current = false;
      return;
    }
    if (text !== null) await model.rename(text);
  };

  const image = d.mediaType === 'image';
  const duration = image ? '' : formatDuration(d.durationSeconds);
  const done = d.actionItems.filter((i) => i.isCompleted).length;
  const shareLook =
    s.share === 'copied'
      ? { icon: 'check', color: 'var(--success)', label: 'Link copied' }
      : s.share === 'failed'
        ? { icon: 'error', color: 'var(--danger)', label: 'Could not copy the link' }
        : { icon: 'link', color: 'var(--text-secondary)', label: 'Copy share link' };

  return (
    <div class="detail-screen" data-state="ready" style={screenStyle}>
      <ScreenHeader onBack={onBack} style={headerBox}>
        {editing !== null ? (
          <input
            ref={titleInput}
            class="detail-title-input"
            value={editing}
            onInput={(e) => setEditing((e.target as HTMLInputElement).value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') (e.target as HTMLInputElement).blur();
              if (e.key === 'Escape') {
                cancelled.current = true;
                (e.target as HTMLInputElement).blur();
              }
            }}
            onBlur={() => void finishEditing()}
            style={{
              flex: 1,
              minWidth: 0,
              ...titleStyle,
              padding: '4px 8px',
              borderRadius: '8px',
              border: '1px solid var(--primary)',
              background: 'var(--bg)',
              outline: 'none',
              userSelect: 'text',
            }}
          />
        ) : (
          <h1
            class="detail-title"
            title="Click to rename"
            onClick={() => setEditing(d.title)}
            style={{ ...titleStyle, flex: 1, minWidth: 0, cursor: 'text', overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}
          >
            {d.title}
          </h1>
        )}
        <button type="button" class="hover-ghost" aria-label={shareLook.label} title={shareLook.label} onClick={() => void model.share()} style={headerIconButton(shareLook.color)}>
          <Icon name={shareLook.icon} size={20} />
        </button>
        <button type="button" class="hover-ghost" aria-label="Open in web" title="Open in web" onClick={openInWeb} style={headerIconButton('var(--text-secondary)')}>
          <Icon name="open_in_new" size={20} />
        </button>
      </ScreenHeader>

      <div class="detail-body" style={{ flex: 1, overflowY: 'auto', padding: '16px 20px 24px', display: 'flex', flexDirection: 'column', gap: '20px' }}>
        <p class="detail-meta" style={{ display: 'flex', flexWrap: 'wrap', gap: '10px', fontSize: '12px', color: 'var(--text-muted)' }}>
          {duration ? <span>{duration}</span> : null}
          <span>{detailDate(d.createdAt)}</span>
          {d.status !== 'ready' ? <span style={{ fontWeight: 700, color: 'var(--warning)' }}>{statusText(d.status)}</span> : null}
        </p>

        {image && d.audioUrl ? (
          <img src={d.audioUrl} alt="" style={{ maxHeight: '200px', width: '100%', objectFit: 'contain', borderRadius: '12px', background: 'var(--bg-muted)' }} />
        ) : null}

        {d.tldr ? (
          <section class="detail-tldr" style={sectionStyle}>
            <h3 style={sectionHeading}>
              <Icon name="bolt" size={18} color="var(--primary)" />
              TL;DR
            </h3>
            <p style={{ fontSize: '13px', lineHeight: 1.5, whiteSpace: 'pre-wrap', userSelect: 'text' }}>{d.tldr}</p>
          </section>
        ) : null}

        <CommentsSection model={model} comments={s.comments} audience={s.audience} userId={s.userId} posting={s.posting} />

        {d.actionItems.length > 0 ? (
          <section class="detail-actions" style={sectionStyle}>
            <h3 style={sectionHeading}>
              <Icon name="checklist" size={18} color="var(--text-secondary)" />
              Action Items ({done}/{d.actionItems.length})
            </h3>
            <ul style={{ display: 'flex', flexDirection: 'column', gap: '4px' }}>
              {d.actionItems.map((item) => (
                <li key={item.id}>
                  <button
                    type="button"
                    class="hover-ghost action-item"
                    data-id={item.id}
                    data-done={item.isCompleted ? 'true' : 'false'}
                    onClick={() => void model.toggleItem(item)}
                    style={{
                      width: '100%',
                      display: 'flex',
                      alignItems: 'flex-start',
                      gap: '8px',
                      padding: '6px 8px',
                      borderRadius: '8px',
                      border: 'none',
                      background: 'transparent',
                      cursor: 'pointer',
                      textAlign: 'left',
                    }}
                  >
                    <Icon
                      name={item.isCompleted ? 'check_circle' : 'radio_button_unchecked'}
                      size={18}
                      color={item.isCompleted ? 'var(--success)' : 'var(--text-muted)'}
                    />
                    <span
                      style={{
                        fontSize: '13px',
                        lineHeight: 1.4,
                        textDecoration: item.isCompleted ? 'line-through' : 'none',
                        color: item.isCompleted ? 'var(--text-muted)' : 'var(--text)',
                      }}
                    >
                      {item.text}
                    </span>
                  </button>
                </li>
              ))}
            </ul>
          </section>
        ) : null}

        {d.keyTakeaways.length > 0 ? (
          <section style={sectionStyle}>
            <h3 style={sectionHeading}>
              <Icon name="lightbulb" size={18} color="var(--text-secondary)" />
              Key Takeaways
            </h3>
            {d.keyTakeaways.map((t, i) => (
              <p key={i} style={boxedLine}>
                {t}
              </p>
            ))}
          </section>
        ) : null}

        {d.decisions.length > 0 ? (
          <section style={sectionStyle}>
            <h3 style={sectionHeading}>
              <Icon name="gavel" size={18} color="#f59e0b" />
              Decisions
            </h3>
            {d.decisions.map((t, i) => (
              <p key={i} style={boxedLine}>
                {t}
              </p>
            ))}
          </section>
        ) : null}

        {d.transcript ? (
          <section class="detail-transcript" style={sectionStyle}>
            <h3 style={sectionHeading}>
              <Icon name="description" size={18} color="var(--text-secondary)" />
              Transcript
            </h3>
            <p
              style={{
                fontSize: '13px',
                lineHeight: 1.5,
                color: 'var(--text-secondary)',
                whiteSpace: 'pre-wrap',
                display: '-webkit-box',
                WebkitLineClamp: 6,
                WebkitBoxOrient: 'vertical',
                overflow: 'hidden',
                userSelect: 'text',
              }}
            >
              {d.transcript}
            </p>
          </section>
        ) : null}

        <button
          type="button"
          class="hover-lift"
          onClick={openInWeb}
          style={{
            width: '100%',
            display: 'flex',
            alignItems: 'center',
            justifyContent: 'center',
            gap: '8px',
            padding: '11px 16px',
            borderRadius: '12px',
            border: '1px solid var(--border)',
            background: 'var(--bg-surface)',
            color: 'var(--text)',
            fontSize: '13px',
            fontWeight: 600,
            cursor: 'pointer',
          }}
        >
          <Icon name="open_in_new" size={18} />
          Open Full Detail in Web
        </button>

      </div>
    </div>
  );
}

// A tighter header here: the share and open buttons on its right bring their own space.
const headerBox = { padding: '12px 12px 12px 16px' } as const;
const titleStyle = { fontFamily: "'Manrope', sans-serif", fontSize: '16px', fontWeight: 700 } as const;
const sectionStyle = { display: 'flex', flexDirection: 'column', gap: '8px' } as const;
