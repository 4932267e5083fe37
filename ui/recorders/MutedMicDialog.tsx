// Shown once a microphone recording has heard nothing for its first
// seconds: the user may open the settings, go on, or cancel the recording.
// Escape goes on.
import { useEffect, useRef } from 'preact/hooks';
import { Icon } from '../shell/Icon';
import { useEscape } from '../shell/useEscape';

export interface MutedMicDialogProps {
  onOpenSettings: () => void;
  onContinue: () => void;
  onCancelRecording: () => void;
}

const buttonBase = {
  width: '100%',
  padding: '11px 14px',
  borderRadius: '10px',
  fontSize: '13px',
  fontWeight: 600,
  cursor: 'pointer',
} as const;

export function MutedMicDialog({ onOpenSettings, onContinue, onCancelRecording }: MutedMicDialogProps) {
  const first = useRef<HTMLButtonElement>(null);
  useEffect(() => first.current?.focus(), []);
  // Escape dismisses it as "Continue recording anyway" does.
  useEscape(onContinue);
  return (
    <div
      class="muted-mic-backdrop"
      style={{
        position: 'fixed',
        inset: 0,
        zIndex: 50,
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        padding: '24px',
        background: 'rgba(0, 0, 0, 0.6)',
      }}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby="muted-mic-title"
        class="muted-mic-dialog"
        style={{
          width: '100%',
          maxWidth: '360px',
          padding: '24px 22px 20px',
          borderRadius: '18px',
          background: 'var(--bg)',
          border: '1px solid var(--border)',
          boxShadow: '0 12px 40px rgba(0, 0, 0, 0.35)',
          display: 'flex',
          flexDirection: 'column',
          alignItems: 'center',
          gap: '12px',
          textAlign: 'center',
        }}
      >
        <span
          style={{
            display: 'flex',
            alignItems: 'center',
            justifyContent: 'center',
            width: '52px',
            height: '52px',
            borderRadius: '50%',
            background: 'var(--primary-soft)',
            color: 'var(--primary)',
          }}
        >
          <Icon name="mic_off" size={28} />
        </span>
        <h2 id="muted-mic-title" style={{ fontFamily: "'Manrope', sans-serif", fontSize: '17px', fontWeight: 700 }}>
          Your microphone seems muted
        </h2>
        <p style={{ fontSize: '13px', lineHeight: 1.5, color: 'var(--text-secondary)' }}>
          Tally Fern hasn't detected any audio from your mic in the last few seconds. This usually means your mic is muted,
          your input device is wrong, or macOS hasn't granted Tally Fern permission to use the microphone.
        </p>
        <div style={{ display: 'flex', flexDirection: 'column', gap: '8px', width: '100%', marginTop: '6px' }}>
          <button
            ref={first}
            type="button"
            class="hover-fade"
            onClick={onOpenSettings}
            style={{ ...buttonBase, border: 'none', background: 'var(--primary)', color: '#fff' }}
          >
            Open System Settings
          </button>
          <button
            type="button"
            class="hover-ghost"
            onClick={onContinue}
            style={{ ...buttonBase, border: '1px solid var(--border)', background: 'var(--bg-surface)', color: 'var(--text)' }}
          >
            Continue recording anyway
          </button>
          <button
            type="button"
            class="hover-ghost"
            onClick={onCancelRecording}
            style={{ ...buttonBase, border: 'none', background: 'transparent', color: 'var(--danger)' }}
          >
            Cancel recording
          </button>
        </div>
      </div>
    </div>
  );
}
