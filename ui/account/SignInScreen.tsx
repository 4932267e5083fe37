// The sign-in screen: sign-in happens in the service's web app in the
// browser, which hands the token back through a "tallyfern://auth" link.
import { useEffect, useRef, useState } from 'preact/hooks';
import { webAppUrl } from '../api/config';
import { openExternalUrl } from '../shell/external';

type WebAppPage = 'signup' | 'login';

export function SignInScreen(_props: { onAuthComplete?: () => void }) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [logoFailed, setLogoFailed] = useState(false);
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );

  const open = async (page: WebAppPage) => {
    if (busy) return;
    setBusy(true);
    setError(null);
    const url = webAppUrl(`${page}?source=desktop`);
    console.log('Opening URL:', url);
    try {
      await openExternalUrl(url);
    } catch (e) {
      console.error('Failed to open browser:', e);
      if (alive.current) setError('Failed to open browser. Try copying the link manually.');
      try {
        window.open(webAppUrl(`${page}?source=desktop&redirect=tallyfern://auth`), '_blank');
      } catch {
        // Nothing more to try.
      }
    } finally {
      if (alive.current) setBusy(false);
    }
  };

  const disabledLook = busy ? { opacity: 0.7, cursor: 'wait' } : { cursor: 'pointer' };
  const providerButton = {
    width: '100%',
    display: 'flex',
    alignItems: 'center',
    justifyContent: 'center',
    gap: '10px',
    padding: '12px 16px',
    borderRadius: '12px',
    background: 'var(--bg-surface)',
    border: '1px solid var(--border)',
    color: 'var(--text)',
    fontSize: '14px',
    fontWeight: 600,
    ...disabledLook,
  };
  const providers: Array<{ glyph: string; label: string; glyphStyle?: Record<string, string> }> = [
    { glyph: 'G', label: 'Sign in with Google', glyphStyle: { fontFamily: "'Manrope', sans-serif", fontWeight: '800' } },
    { glyph: '\uF8FF', label: 'Sign in with Apple' },
    { glyph: '@', label: 'Sign in with email' },
  ];

  return (
    <div
      class="sign-in-screen"
      style={{
        display: 'flex',
        flexDirection: 'column',
        alignItems: 'center',
        justifyContent: 'center',
        minHeight: '100%',
        height: '100%',
        overflowY: 'auto',
        padding: '32px',
        background: 'var(--bg)',
        textAlign: 'center',
      }}
    >
      {logoFailed ? null : (
        <img
          src="/fern-logo.png"
          alt="Tally Fern AI"
          width={64}
          height={64}
          onError={() => setLogoFailed(true)}
          style={{ width: '64px', height: '64px', borderRadius: '16px', marginBottom: '16px', boxShadow: 'var(--shadow-card)' }}
        />
      )}
      <h1 style={{ fontFamily: "'Manrope', sans-serif", fontWeight: 800, fontSize: '22px', letterSpacing: '-0.01em' }}>
        Tally Fern AI
      </h1>
      <p style={{ color: 'var(--text-secondary)', fontSize: '14px', marginTop: '6px', marginBottom: '24px' }}>
        New to Tally Fern AI?
      </p>
      <button
        type="button"
        class="hover-fade"
        data-action="signup"
        disabled={busy}
        onClick={() => open('signup')}
        style={{
          width: '100%',
          maxWidth: '280px',
          padding: '13px 20px',
          borderRadius: '999px',
          border: 'none',
          background: 'var(--primary)',
          color: '#fff',
          fontSize: '15px',
          fontWeight: 700,
          boxShadow: '0 6px 16px -6px var(--primary)',
          ...disabledLook,
        }}
      >
        {busy ? 'Opening browser...' : 'Create a free account'}
      </button>
      <div style={{ width: '100%', maxWidth: '280px', height: '1px', background: 'var(--border)', margin: '24px 0' }} />
      <div style={{ width: '100%', maxWidth: '280px', display: 'flex', flexDirection: 'column', gap: '10px' }}>
        {providers.map((p) => (
          <button
            type="button"
            class="hover-lift"
            data-action="login"
            key={p.label}
            aria-label={p.label}
            disabled={busy}
            onClick={() => open('login')}
            style={providerButton}
          >
            <span aria-hidden="true" style={{ width: '18px', textAlign: 'center', fontSize: '15px', ...p.glyphStyle }}>
              {p.glyph}
            </span>
            <span>{p.label}</span>
          </button>
        ))}
      </div>
      {error ? (
        <p role="alert" style={{ color: 'var(--danger)', fontSize: '12px', marginTop: '14px' }}>
          {error}
        </p>
      ) : null}
      {busy ? (
        <p style={{ color: 'var(--text-secondary)', fontSize: '12px', marginTop: '14px' }}>
          Complete sign in in your browser, then return here.
        </p>
      ) : null}
      <p style={{ color: 'var(--text-muted)', fontSize: '11px', marginTop: '28px' }}>Terms of Use · Privacy Policy</p>
    </div>
  );
}
