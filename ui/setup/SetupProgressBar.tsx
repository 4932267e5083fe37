import { progressPercent } from './setupState';

export function SetupProgressBar({ current, total }: { current: number; total: number }) {
  const pct = progressPercent(current, total);
  return (
    <div
      role="progressbar"
      aria-valuemin={0}
      aria-valuemax={total}
      aria-valuenow={current}
      style={{ height: '4px', borderRadius: '2px', background: 'var(--setup-track)', marginBottom: '24px', overflow: 'hidden' }}
    >
      <div
        data-fill={pct.toFixed(1)}
        style={{ height: '100%', width: `${pct}%`, background: '#b7102a', borderRadius: '2px', transition: 'width 0.3s ease' }}
      />
    </div>
  );
}
