import { useEffect, useState } from 'preact/hooks';
import { hasBridge } from '../bridge/native';

// A first main view: the real screens arrive with the sign-in and library work.
export function MainView() {
  const [bridgeReady, setBridgeReady] = useState(false);
  useEffect(() => setBridgeReady(hasBridge()), []);
  return (
    <main
      style={{
        display: 'flex',
        flexDirection: 'column',
        alignItems: 'center',
        justifyContent: 'center',
        height: '100%',
        gap: '16px',
        fontFamily: 'Manrope, Inter, sans-serif',
      }}
    >
      <img src="/fern-logo.png" alt="Tally Fern AI" width={96} height={96} />
      <h1 style={{ fontSize: '22px', fontWeight: 700, margin: 0 }}>Tally Fern AI</h1>
      <p id="bridge-status" data-ready={bridgeReady ? 'yes' : 'no'} style={{ margin: 0, color: '#555' }}>
        {bridgeReady ? 'Connected to the desktop app' : 'Starting…'}
      </p>
    </main>
  );
}
