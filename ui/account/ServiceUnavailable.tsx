// Shown when the stored sign-in could not be checked because the service
// was out of reach: the token is kept, so a retry can pick up where it was.
import { Icon } from '../shell/Icon';

export function ServiceUnavailable({ detail, onRetry, onSignOut }: { detail: string; onRetry: () => void; onSignOut: () => void }) {
  return (
    <div
      class="service-unavailable"
      style={{
        display: 'flex',
        flexDirection: 'column',
        alignItems: 'center',
        justifyContent: 'center',
        height: '100%',
        padding: '32px',
        gap: '12px',
        textAlign: 'center',
        background: 'var(--bg)',
      }}
    >
      <div
        style={{
          width: '56px',
          height: '56px',
          borderRadius: '16px',
          display: 'flex',
          alignItems: 'center',
          justifyContent: 'center',
          background: 'var(--primary-soft)',
          marginBottom: '4px',
        }}
      >
        <Icon name="cloud_off" size={28} color="var(--primary)" />
      </div>
      <h1 style={{ fontFamily: "'Manrope', sans-serif", fontWeight: 800, fontSize: '20px' }}>Can't reach Tally Fern</h1>
      <p style={{ color: 'var(--text-secondary)', fontSize: '13px', lineHeight: 1.5, maxWidth: '300px' }}>
        You're still signed in. Check your connection and try again.
      </p>
      <p style={{ color: 'var(--text-muted)', fontSize: '11px', maxWidth: '300px', userSelect: 'text' }}>{detail}</p>
      <button
        type="button"
        class="hover-fade"
        onClick={onRetry}
        style={{
          marginTop: '8px',
          width: '100%',
          maxWidth: '240px',
          padding: '12px 16px',
          borderRadius: '999px',
          border: 'none',
          background: 'var(--primary)',
          color: '#fff',
          fontSize: '14px',
          fontWeight: 700,
          cursor: 'pointer',
        }}
      >
        Retry
      </button>
      <button
        type="button"
        class="hover-ghost"
        onClick={onSignOut}
        style={{
          background: 'none',
          border: 'none',
          color: 'var(--text-secondary)',
          fontSize: '12px',
          fontWeight: 500,
          padding: '8px 12px',
          borderRadius: '8px',
          cursor: 'pointer',
        }}
      >
        Sign out
      </button>
    </div>
  );
}
