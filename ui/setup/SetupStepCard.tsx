// The step card of the first-run wizard and the dictation set-up.
export interface SetupStepCardProps {
  icon: string;
  title: string;
  body: string;
  actionLabel: string;
  onAction: () => void;
  secondaryActionLabel?: string;
  onSecondaryAction?: () => void;
  tertiaryActionLabel?: string;
  onTertiaryAction?: () => void;
  error?: string | null;
  busy?: boolean;
}

const buttonBase = {
  width: '100%',
  border: 'none',
  cursor: 'pointer',
  textAlign: 'center',
  fontFamily: 'inherit',
} as const;

export function ErrorBox({ children }: { children: string }) {
  return (
    <div
      role="alert"
      class="error-box"
      style={{
        fontSize: '12px',
        color: '#ff7b85',
        background: 'rgba(255, 123, 133, 0.08)',
        border: '1px solid rgba(255, 123, 133, 0.2)',
        borderRadius: '8px',
        padding: '10px 12px',
        lineHeight: 1.45,
        userSelect: 'text',
      }}
    >
      {children}
    </div>
  );
}

export function SetupStepCard(p: SetupStepCardProps) {
  return (
    <section style={{ display: 'flex', flexDirection: 'column', gap: '16px' }}>
      <div aria-hidden="true" style={{ fontSize: '36px', lineHeight: 1 }}>
        {p.icon}
      </div>
      <h2 style={{ fontFamily: "'Manrope', sans-serif", fontSize: '20px', fontWeight: 700, letterSpacing: '-0.01em' }}>
        {p.title}
      </h2>
      <p style={{ fontSize: '13px', color: 'var(--text-secondary)', lineHeight: 1.5 }}>{p.body}</p>
      {p.error ? <ErrorBox>{p.error}</ErrorBox> : null}
      <div style={{ display: 'flex', flexDirection: 'column', gap: '8px', marginTop: '8px' }}>
        <button
          type="button"
          class="setup-primary"
          disabled={p.busy}
          onClick={p.onAction}
          style={{
            ...buttonBase,
            background: '#b7102a',
            color: '#fff',
            fontSize: '14px',
            fontWeight: 600,
            padding: '12px 16px',
            borderRadius: '10px',
            opacity: p.busy ? 0.7 : 1,
            cursor: p.busy ? 'wait' : 'pointer',
          }}
        >
          {p.actionLabel}
        </button>
        {p.secondaryActionLabel && p.onSecondaryAction ? (
          <button
            type="button"
            class="setup-secondary"
            onClick={p.onSecondaryAction}
            style={{
              ...buttonBase,
              background: 'var(--setup-secondary-bg)',
              border: '1px solid var(--setup-secondary-border)',
              color: 'var(--text)',
              fontSize: '13px',
              fontWeight: 600,
              padding: '10px 16px',
              borderRadius: '10px',
            }}
          >
            {p.secondaryActionLabel}
          </button>
        ) : null}
        {p.tertiaryActionLabel && p.onTertiaryAction ? (
          <button
            type="button"
            class="setup-tertiary"
            onClick={p.onTertiaryAction}
            style={{
              ...buttonBase,
              background: 'none',
              color: 'var(--text-secondary)',
              fontSize: '12px',
              fontWeight: 500,
              padding: '8px 16px',
            }}
          >
            {p.tertiaryActionLabel}
          </button>
        ) : null}
      </div>
    </section>
  );
}
