import { Icon } from './Icon';

// The turning "progress_activity" icon.
export function Spinner({ size = 32, color = '#c4a8a6' }: { size?: number; color?: string }) {
  return <Icon name="progress_activity" size={size} color={color} style={{ animation: 'spin 1s linear infinite' }} />;
}

// Fills the window while the main view is not ready.
export function FullPageSpinner() {
  return (
    <div
      class="page-loading"
      role="status"
      aria-label="Loading"
      style={{ display: 'flex', alignItems: 'center', justifyContent: 'center', height: '100%', background: 'var(--bg)' }}
    >
      <Spinner />
    </div>
  );
}
