// The user's upcoming calendar meetings with their notetaker state: short on
// the home screen, in full on the send-notetaker screen.
import { useEffect, useMemo, useState } from 'preact/hooks';
import { ApiClient, api } from '../api/ApiClient';
import { TurningText } from '../shell/TurningText';
import { NotetakerState, UpcomingMeetingsModel, UpcomingState, ACTION_LABELS, detailReading, eventKey, notetakerState, rowAction } from './upcoming';

const CHIPS: Record<NotetakerState, { label: string; background: string; colour: string }> = {
  scheduled: { label: 'Notetaker scheduled', background: 'rgba(34,197,94,0.18)', colour: '#16a34a' },
  'will-join': { label: 'Notetaker will join', background: 'rgba(34,197,94,0.10)', colour: '#16a34a' },
  off: { label: 'Notetaker off', background: 'var(--bg-muted)', colour: 'var(--text-muted)' },
  manual: { label: 'Manual', background: 'var(--bg-muted)', colour: 'var(--text-secondary)' },
};

export function NotetakerChip({ state }: { state: NotetakerState }) {
  const chip = CHIPS[state];
  return (
    <span
      class="notetaker-chip"
      data-state={state}
      style={{
        display: 'inline-block',
        padding: '2px 7px',
        borderRadius: '999px',
        fontSize: '9px',
        fontWeight: 700,
        letterSpacing: '0.04em',
        textTransform: 'uppercase',
        whiteSpace: 'nowrap',
        background: chip.background,
        color: chip.colour,
      }}
    >
      {chip.label}
    </span>
  );
}

export interface UpcomingMeetingsProps {
  botAutoJoinEnabled: boolean;
  limit?: number;
  compact?: boolean;
  onSeeMore?: () => void;
  client?: ApiClient;
}

export function UpcomingMeetings({ botAutoJoinEnabled, limit, compact = false, onSeeMore, client = api }: UpcomingMeetingsProps) {
  const model = useMemo(
    () =>
      new UpcomingMeetingsModel({
        client,
        confirm: (text) => window.confirm(text),
        alert: (text) => window.alert(text),
      }),
    [client],
  );
  const [state, setState] = useState<UpcomingState>(model.current);
  useEffect(() => {
    model.start(setState);
    return () => model.stop();
  }, [model]);

  const events = state.events;
  if (!events || events.length === 0) return null;
  const shown = limit === undefined ? events : events.slice(0, limit);
  const left = events.length - shown.length;

  return (
    <section class="upcoming-meetings" data-compact={compact ? 'true' : 'false'} style={{ display: 'flex', flexDirection: 'column', gap: '8px' }}>
      {compact ? null : (
        <h2 style={{ fontFamily: "'Manrope', sans-serif", fontSize: '14px', fontWeight: 700 }}>Upcoming meetings</h2>
      )}
      {shown.map((e) => {
        const st = notetakerState(e, botAutoJoinEnabled);
        const action = rowAction(e, st);
        const busy = state.busy?.key === eventKey(e) ? state.busy : null;
        return (
          <div
            key={eventKey(e)}
            class="upcoming-row"
            data-state={st}
            style={{
              display: 'flex',
              alignItems: 'center',
              gap: '10px',
              padding: compact ? '8px 10px' : '10px 12px',
              borderRadius: '10px',
              border: `1px solid ${st === 'scheduled' ? 'rgba(34,197,94,0.3)' : 'var(--border)'}`,
              background: st === 'off' ? 'var(--bg-muted)' : 'var(--bg-surface)',
              opacity: st === 'off' ? 0.65 : 1,
            }}
          >
            <div style={{ flex: 1, minWidth: 0 }}>
              <p style={{ fontSize: '12.5px', fontWeight: 600, whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' }}>{e.title}</p>
              <div style={{ display: 'flex', alignItems: 'center', gap: '6px', marginTop: '3px', minWidth: 0 }}>
                <span class="upcoming-time" style={{ fontSize: '11px', color: 'var(--text-muted)', whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' }}>
                  <TurningText read={(now) => detailReading(e, now)} />
                </span>
                <NotetakerChip state={st} />
              </div>
            </div>
            {action ? (
              <button
                type="button"
                class="hover-lift"
                disabled={busy !== null}
                onClick={() => void model.act(e, action)}
                style={{
                  flexShrink: 0,
                  padding: '5px 10px',
                  borderRadius: '999px',
                  border: '1px solid var(--border)',
                  background: action === 'send' ? 'var(--primary)' : 'var(--bg)',
                  color: action === 'send' ? '#fff' : 'var(--text-secondary)',
                  fontSize: '11px',
                  fontWeight: 600,
                  cursor: busy ? 'default' : 'pointer',
                  whiteSpace: 'nowrap',
                }}
              >
                {busy ? ACTION_LABELS[busy.action].busy : ACTION_LABELS[action].idle}
              </button>
            ) : null}
          </div>
        );
      })}
      {left > 0 && onSeeMore ? (
        <button
          type="button"
          onClick={onSeeMore}
          style={{
            alignSelf: 'flex-start',
            background: 'none',
            border: 'none',
            color: 'var(--primary)',
            fontSize: '12px',
            fontWeight: 600,
            cursor: 'pointer',
            padding: '2px 0',
          }}
        >
          {left} more upcoming →
        </button>
      ) : null}
    </section>
  );
}
