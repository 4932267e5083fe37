// One recording in the home list: tile, title, status or duration, and
// beneath either its kind and age or, under the pointer, its actions.
import { memo } from '../shell/memo';
import { useState } from 'preact/hooks';
import { Icon } from '../shell/Icon';
import { TurningText } from '../shell/TurningText';
import {
  RecordingRow,
  ageReading,
  formatDuration,
  isReady,
  kindLabel,
  rowIcon,
  statusLabel,
  thumbnailOf,
} from './recordingRows';

export type LinkIndication = 'copied' | 'failed';
export type OpenIndication = { action: 'play' | 'open'; ok: boolean };

export interface RecordingListRowProps {
  row: RecordingRow;
  hovered: boolean;
  link: LinkIndication | null;
  opened: OpenIndication | null;
  onHover: (id: string | null) => void;
  onView: (id: string) => void;
  onLink: (row: RecordingRow) => void;
  onOpen: (row: RecordingRow, action: 'play' | 'open') => void;
}

function ActionButton(props: {
  label: string;
  icon: string;
  done?: { label: string; icon: string; color: string } | null;
  onClick: () => void;
}) {
  const shown = props.done ?? { label: props.label, icon: props.icon, color: 'var(--text-secondary)' };
  return (
    <button
      type="button"
      class="hover-ghost row-action"
      aria-label={props.label}
      onClick={(e) => {
        e.stopPropagation();
        props.onClick();
      }}
      style={{
        display: 'inline-flex',
        alignItems: 'center',
        gap: '4px',
        padding: '2px 8px 2px 6px',
        borderRadius: '6px',
        border: 'none',
        background: 'transparent',
        color: shown.color,
        fontSize: '12px',
        fontWeight: 600,
        cursor: 'pointer',
        lineHeight: '18px',
      }}
    >
      <Icon name={shown.icon} size={15} />
      {shown.label}
    </button>
  );
}

function Tile({ row }: { row: RecordingRow }) {
  const [broken, setBroken] = useState(false);
  const picture = thumbnailOf(row);
  return (
    <div
      style={{
        width: '44px',
        height: '44px',
        flex: '0 0 44px',
        borderRadius: '10px',
        overflow: 'hidden',
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        background: 'var(--bg-muted)',
        color: 'var(--text-secondary)',
      }}
    >
      {picture && !broken ? (
        <img src={picture} alt="" onError={() => setBroken(true)} style={{ width: '100%', height: '100%', objectFit: 'cover' }} />
      ) : (
        <Icon name={rowIcon(row)} size={22} />
      )}
    </div>
  );
}

// Redrawn only when one of its inputs changed: a reload that brings the row
// back as it was leaves it alone.
export const RecordingListRow = memo(function RecordingListRow(p: RecordingListRowProps) {
  const { row } = p;
  const ready = isReady(row);
  const image = row.mediaType === 'image';
  const label = statusLabel(row.status);
  const duration = ready && !image ? formatDuration(row.durationSeconds) : '';
  const success = 'var(--success)';
  const linkDone =
    p.link === 'copied'
      ? { label: 'Copied!', icon: 'check', color: success }
      : p.link === 'failed'
        ? { label: 'Copy failed', icon: 'error', color: 'var(--danger)' }
        : null;
  const openDone = (action: 'play' | 'open') =>
    p.opened?.action !== action
      ? null
      : p.opened.ok
        ? { label: 'Opened!', icon: 'check', color: success }
        : { label: 'Open failed', icon: 'error', color: 'var(--danger)' };

  return (
    <div
      class="recording-row hover-ghost"
      data-id={row.id}
      data-status={row.status ?? ''}
      onMouseEnter={() => p.onHover(row.id)}
      onMouseLeave={() => p.onHover(null)}
      onClick={() => ready && p.onView(row.id)}
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: '12px',
        padding: '8px 10px',
        borderRadius: '12px',
        cursor: ready ? 'pointer' : 'default',
      }}
    >
      <Tile row={row} />
      <div style={{ flex: 1, minWidth: 0, display: 'flex', flexDirection: 'column', gap: '2px' }}>
        <div style={{ display: 'flex', alignItems: 'center', gap: '8px' }}>
          <span
            class="row-title"
            style={{ flex: 1, minWidth: 0, fontSize: '14px', fontWeight: 600, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}
          >
            {row.title ?? ''}
          </span>
          {label ? (
            <span class="row-status" style={{ fontSize: '11px', fontWeight: 600, color: label.color, flexShrink: 0 }}>
              {label.text}
            </span>
          ) : duration ? (
            <span class="row-duration" style={{ fontSize: '12px', color: 'var(--text-muted)', flexShrink: 0, fontVariantNumeric: 'tabular-nums' }}>
              {duration}
            </span>
          ) : null}
        </div>
        <div style={{ height: '22px', display: 'flex', alignItems: 'center' }}>
          {p.hovered ? (
            <div class="row-actions" style={{ display: 'flex', gap: '2px', marginLeft: '-6px' }}>
              <ActionButton label="Link" icon="link" done={linkDone} onClick={() => p.onLink(row)} />
              {ready && !image ? (
                <ActionButton label="Play" icon="play_circle" done={openDone('play')} onClick={() => p.onOpen(row, 'play')} />
              ) : null}
              <ActionButton label="Open" icon="open_in_new" done={openDone('open')} onClick={() => p.onOpen(row, 'open')} />
            </div>
          ) : (
            <span class="row-meta" style={{ fontSize: '12px', color: 'var(--text-muted)', whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' }}>
              {kindLabel(row)} · <TurningText read={(now) => ageReading(row.createdAt, now)} />
            </span>
          )}
        </div>
      </div>
    </div>
  );
});
