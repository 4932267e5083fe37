// "Record Screen": the mode view, the display and window pickers, the
// countdown, the recording, the upload and the uploaded view.
import { useEffect, useMemo } from 'preact/hooks';
import { Icon } from '../shell/Icon';
import { CountdownOverlay } from './CountdownOverlay';
import { ScreenHeader, screenStyle } from '../shell/ScreenHeader';
import {
  MAIN_BUTTON_LABEL,
  ScreenRecorder,
  displayName,
  displaySize,
  displayTile,
  type CaptureMode,
  type ScreenRecorderState,
} from './screenRecorder';
import { useStoreState } from './store';
import { formatElapsed } from './text';
import { UploadDone } from './UploadDone';
import { UploadProgress } from './UploadProgress';
import './recorders.css';

const MODES: Array<{ mode: CaptureMode; label: string; icon: string }> = [
  { mode: 'fullscreen', label: 'Full screen', icon: 'desktop_windows' },
  { mode: 'region', label: 'Select region', icon: 'crop' },
  { mode: 'window', label: 'Window', icon: 'web_asset' },
];

const SHOWS_CLICKS_OPTION = typeof navigator === 'undefined' || !/windows/i.test(navigator.userAgent);

export type ScreenRecordingView = 'uploaded' | 'recording' | 'uploading' | 'display-picker' | 'window-picker' | 'mode';

export function screenRecordingView(s: ScreenRecorderState): ScreenRecordingView {
  if (s.uploaded) return 'uploaded';
  if (s.recording) return 'recording';
  if (s.uploading) return 'uploading';
  if (s.displayPicker) return 'display-picker';
  if (s.windowPicker) return 'window-picker';
  return 'mode';
}

const body = { flex: 1, overflowY: 'auto', padding: '20px', display: 'flex', flexDirection: 'column', gap: '14px' } as const;
const centred = { ...body, alignItems: 'center', justifyContent: 'center', textAlign: 'center' } as const;

function ErrorLine({ text }: { text: string }) {
  if (!text) return null;
  return (
    <p role="alert" class="recorder-error" style={{ fontSize: '13px', color: 'var(--danger)', lineHeight: 1.45, userSelect: 'text' }}>
      {text}
    </p>
  );
}

function PickerHeader({ title, onCancel }: { title: string; onCancel: () => void }) {
  return (
    <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between' }}>
      <h2 style={{ fontFamily: "'Manrope', sans-serif", fontSize: '15px', fontWeight: 700 }}>{title}</h2>
      <button
        type="button"
        class="hover-ghost"
        onClick={onCancel}
        style={{ padding: '6px 12px', borderRadius: '8px', border: '1px solid var(--border)', background: 'transparent', cursor: 'pointer', fontSize: '12px', fontWeight: 600 }}
      >
        Cancel
      </button>
    </div>
  );
}

const rowStyle = {
  display: 'flex',
  alignItems: 'center',
  gap: '12px',
  width: '100%',
  padding: '12px 14px',
  borderRadius: '12px',
  border: '1px solid var(--border)',
  background: 'var(--bg-surface)',
  color: 'var(--text)',
  cursor: 'pointer',
  textAlign: 'left',
} as const;

export function ScreenRecordingScreen({ onBack, recorder }: { onBack: () => void; recorder?: ScreenRecorder }) {
  const rec = useMemo(() => recorder ?? new ScreenRecorder(), [recorder]);
  useEffect(() => {
    void rec.attach();
    return () => rec.dispose();
  }, [rec]);
  const s = useStoreState(rec);
  const view = screenRecordingView(s);

  let content;
  if (view === 'uploaded') {
    content = (
      <div style={centred}>
        <UploadDone title="Recording uploaded!" lines={[`${formatElapsed(s.elapsed)} recorded`, 'AI is transcribing and generating notes...']} onDone={onBack} />
      </div>
    );
  } else if (view === 'recording') {
    content = (
      <div style={centred}>
        {s.preview ? (
          <div style={{ position: 'relative', maxWidth: '320px', width: '100%' }}>
            <img src={s.preview} alt="" style={{ width: '100%', borderRadius: '10px', border: '2px solid var(--danger)' }} />
            <span
              style={{
                position: 'absolute',
                top: '8px',
                left: '8px',
                display: 'flex',
                alignItems: 'center',
                gap: '5px',
                padding: '3px 8px',
                borderRadius: '6px',
                background: 'rgba(0, 0, 0, 0.7)',
                color: '#fff',
                fontSize: '11px',
                fontWeight: 700,
              }}
            >
              <span class="tf-rec-pulse" style={{ width: '7px', height: '7px', borderRadius: '50%', background: 'var(--danger)' }} />
              REC
            </span>
          </div>
        ) : (
          <span class="tf-rec-pulse" style={{ display: 'flex' }}>
            <Icon name="radio_button_checked" size={56} color="var(--danger)" />
          </span>
        )}
        <p style={{ fontSize: '32px', fontWeight: 700, fontVariantNumeric: 'tabular-nums' }}>{formatElapsed(s.elapsed)}</p>
        <p style={{ fontSize: '13px', color: 'var(--text-secondary)' }}>Recording screen...</p>
        <button
          type="button"
          class="hover-fade"
          aria-label="Stop recording"
          onClick={() => void rec.stop()}
          style={{ display: 'flex', alignItems: 'center', justifyContent: 'center', width: '64px', height: '64px', borderRadius: '50%', border: 'none', background: 'var(--danger)', color: '#fff', cursor: 'pointer' }}
        >
          <Icon name="stop" size={28} />
        </button>
        <p style={{ fontSize: '12px', color: 'var(--text-muted)' }}>Click stop when done</p>
      </div>
    );
  } else if (view === 'uploading') {
    content = (
      <div style={centred}>
        <UploadProgress label="Uploading recording..." progress={s.progress} showPercent={false} />
      </div>
    );
  } else if (view === 'display-picker') {
    content = (
      <div style={body} class="display-picker">
        <PickerHeader title="Pick a screen" onCancel={() => rec.closePickers()} />
        <p style={{ fontSize: '12px', color: 'var(--text-secondary)', lineHeight: 1.45 }}>
          Choose which display to record from. You'll then drag a rectangle to pick the region.
        </p>
        {s.displays.map((d) => {
          const tile = displayTile(d);
          return (
            <button type="button" class="hover-lift" key={d.index} data-display={d.index} onClick={() => void rec.pickDisplay(d.index)} style={rowStyle}>
              <span
                style={{
                  display: 'flex',
                  alignItems: 'center',
                  justifyContent: 'center',
                  flex: 'none',
                  width: `${tile.width}px`,
                  height: `${tile.height}px`,
                  borderRadius: '6px',
                  background: d.isPrimary ? 'var(--primary)' : 'var(--text-muted)',
                  color: '#fff',
                  fontSize: '13px',
                  fontWeight: 700,
                }}
              >
                {String(d.index + 1)}
              </span>
              <span style={{ display: 'flex', flexDirection: 'column', gap: '2px', flex: 1, minWidth: 0 }}>
                <span style={{ fontSize: '14px', fontWeight: 600, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>{displayName(d)}</span>
                <span style={{ fontSize: '12px', color: 'var(--text-secondary)' }}>{displaySize(d)}</span>
              </span>
              <Icon name="chevron_right" size={20} color="var(--text-muted)" />
            </button>
          );
        })}
      </div>
    );
  } else if (view === 'window-picker') {
    content = (
      <div style={body} class="window-picker">
        <PickerHeader title="Pick a window" onCancel={() => rec.closePickers()} />
        {s.windows.length === 0 ? (
          <p style={{ fontSize: '13px', color: 'var(--text-secondary)', lineHeight: 1.5 }}>
            No recordable windows found. Open the app you want to record and try again.
          </p>
        ) : (
          <div style={{ display: 'flex', flexDirection: 'column', gap: '8px', maxHeight: '360px', overflowY: 'auto' }}>
            {s.windows.map((w) => (
              <button type="button" class="hover-lift" key={w.windowId} onClick={() => rec.pickWindow(w.windowId)} style={rowStyle}>
                <Icon name="web_asset" size={22} color="var(--text-secondary)" />
                <span style={{ display: 'flex', flexDirection: 'column', gap: '2px', minWidth: 0 }}>
                  <span style={{ fontSize: '14px', fontWeight: 600 }}>{w.ownerName || 'Unknown'}</span>
                  <span style={{ fontSize: '12px', color: 'var(--text-secondary)', overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
                    {`${w.title || '(untitled)'} · ${w.width}×${w.height}`}
                  </span>
                </span>
              </button>
            ))}
          </div>
        )}
      </div>
    );
  } else {
    content = (
      <div style={body}>
        <p style={{ fontSize: '11px', fontWeight: 700, letterSpacing: '0.06em', textTransform: 'uppercase', color: 'var(--text-muted)' }}>
          What do you want to record?
        </p>
        <div style={{ display: 'grid', gridTemplateColumns: 'repeat(3, 1fr)', gap: '10px' }}>
          {MODES.map((m) => {
            const selected = s.mode === m.mode;
            return (
              <button
                type="button"
                class="hover-lift"
                key={m.mode}
                aria-pressed={selected}
                onClick={() => rec.setMode(m.mode)}
                style={{
                  display: 'flex',
                  flexDirection: 'column',
                  alignItems: 'center',
                  gap: '8px',
                  padding: '14px 6px',
                  borderRadius: '12px',
                  border: selected ? '2px solid var(--primary)' : '1px solid var(--border)',
                  background: selected ? 'var(--primary-soft)' : 'var(--bg-surface)',
                  color: selected ? 'var(--primary)' : 'var(--text)',
                  cursor: 'pointer',
                  fontSize: '12px',
                  fontWeight: 600,
                }}
              >
                <Icon name={m.icon} size={24} />
                <span>{m.label}</span>
              </button>
            );
          })}
        </div>
        <div style={{ display: 'flex', flexDirection: 'column', gap: '10px', padding: '14px', borderRadius: '12px', background: 'var(--bg-surface)', border: '1px solid var(--border)' }}>
          {SHOWS_CLICKS_OPTION ? (
            <label style={{ display: 'flex', alignItems: 'center', gap: '10px', cursor: 'pointer' }}>
              <input type="checkbox" checked={s.showClicks} onChange={(e) => rec.setShowClicks((e.target as HTMLInputElement).checked)} />
              <span style={{ display: 'flex', flexDirection: 'column' }}>
                <span style={{ fontSize: '13px', fontWeight: 600 }}>Show mouse clicks</span>
                <span style={{ fontSize: '11px', color: 'var(--text-muted)' }}>highlights clicks in the recording</span>
              </span>
            </label>
          ) : null}
          <p style={{ fontSize: '12px', color: 'var(--text-secondary)', lineHeight: 1.45 }}>
            Microphone audio is captured automatically. For computer audio, use <strong>System Audio</strong> mode instead.
          </p>
        </div>
        <button
          type="button"
          class="hover-fade"
          onClick={() => void rec.choose()}
          style={{
            display: 'flex',
            alignItems: 'center',
            justifyContent: 'center',
            gap: '8px',
            width: '100%',
            padding: '13px',
            borderRadius: '12px',
            border: 'none',
            background: 'var(--primary)',
            color: '#fff',
            fontSize: '14px',
            fontWeight: 700,
            cursor: 'pointer',
          }}
        >
          <Icon name="screen_record" size={20} />
          <span>{MAIN_BUTTON_LABEL[s.mode]}</span>
        </button>
        <ErrorLine text={s.error} />
      </div>
    );
  }

  return (
    <div class="screen-recorder" data-view={view} style={{ ...screenStyle, position: 'relative' }}>
      <ScreenHeader title={view === 'uploaded' ? 'Screen Recording' : 'Record Screen'} onBack={onBack} backDisabled={s.recording} />
      {content}
      {s.pending ? <CountdownOverlay onComplete={() => void rec.countdownDone()} onCancel={() => rec.countdownCancelled()} /> : null}
    </div>
  );
}
