// Stands in for a screen whose feature has not been built into this version.
import { Icon } from './Icon';

export function NotBuiltScreen({ title, icon, onBack }: { title: string; icon: string; onBack: () => void }) {
  return (
    <div class="not-built-screen" style={{ display: 'flex', flexDirection: 'column', height: '100%', background: 'var(--bg)' }}>
      <header
        style={{ display: 'flex', alignItems: 'center', gap: '8px', padding: '14px 16px', borderBottom: '1px solid var(--border)' }}
      >
        <button
          type="button"
          class="hover-ghost"
          aria-label="Back"
          onClick={onBack}
          style={{
            display: 'flex',
            alignItems: 'center',
            justifyContent: 'center',
            width: '32px',
            height: '32px',
            borderRadius: '8px',
            border: 'none',
            background: 'transparent',
            cursor: 'pointer',
            color: 'var(--text)',
          }}
        >
          <Icon name="arrow_back" size={20} />
        </button>
        <h1 style={{ fontFamily: "'Manrope', sans-serif", fontSize: '16px', fontWeight: 700 }}>{title}</h1>
      </header>
      <div
        style={{
          flex: 1,
          display: 'flex',
          flexDirection: 'column',
          alignItems: 'center',
          justifyContent: 'center',
          gap: '10px',
          padding: '32px',
          textAlign: 'center',
        }}
      >
        <Icon name={icon} size={36} color="var(--text-muted)" />
        <p style={{ fontSize: '14px', fontWeight: 600 }}>{title} is not built yet</p>
        <p style={{ fontSize: '12px', color: 'var(--text-secondary)', maxWidth: '280px', lineHeight: 1.5 }}>
          This part of Tally Fern AI arrives in a later version.
        </p>
      </div>
    </div>
  );
}
