// The home screen's meeting card: the running capture with its phase, timer
// and "Stop & save", or the auto-capture switch, "Record this meeting" and
// the detector's one-line status.
import { useEffect, useState } from 'preact/hooks';
import { Icon } from '../shell/Icon';
import './meetings.css';
import type { MeetingAutoCapture, MeetingCapture } from './MeetingAutoCapture';
import type { DetectorHealth, DetectorStatus } from './detectorStatus';
import { meetingAutoCapture } from './meetingCapture';
import { isAutoCaptureEnabled, isAutoCaptureVideoEnabled, setAutoCaptureEnabled, setAutoCaptureVideoEnabled } from './settings';

// Minutes (not limited to 59), a colon and two-digit seconds.
export function formatElapsed(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

export function captureHeadline(c: MeetingCapture, now: number): string {
  switch (c.phase) {
    case 'starting':
      return 'Starting…';
    case 'stopping':
      return 'Finalizing…';
    case 'uploading':
      return 'Uploading…';
    case 'recording':
      return `Recording meeting (${c.videoRequested ? 'video' : 'audio'}) · ${formatElapsed(now - c.startedAt)}`;
  }
}

const HEALTH_COLOUR: Record<DetectorHealth, string> = {
  warn: 'var(--danger)',
  good: 'var(--success)',
  idle: 'var(--text-muted)',
};

// The video checkbox is offered only where the recorder can capture video.
export function offersVideo(userAgent: string): boolean {
  return !/linux|x11/i.test(userAgent);
}

const oneLine = { whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' } as const;

export interface MeetingCaptureCardProps {
  capture?: MeetingAutoCapture;
  userAgent?: string;
}

export function MeetingCaptureCard({ capture = meetingAutoCapture, userAgent = navigator.userAgent }: MeetingCaptureCardProps) {
  const [autoCapture, setAutoCapture] = useState(isAutoCaptureEnabled);
  const [autoVideo, setAutoVideo] = useState(isAutoCaptureVideoEnabled);
  const [current, setCurrent] = useState<MeetingCapture | null>(capture.current);
  // Only to redraw: the status line reads the detector's current record. The
  // record tells of a change only when what it shows changed (a tick equal to
  // the last one is not announced) and once when the ticks stop.
  const [, setStatus] = useState<DetectorStatus>(capture.detector.current);
  const [starting, setStarting] = useState(false);
  const [startError, setStartError] = useState<string | null>(null);
  const [, setTick] = useState(0);

  useEffect(() => {
    const offCapture = capture.subscribeCapture(setCurrent);
    const offStatus = capture.subscribeDetectorStatus(setStatus);
    return () => {
      offCapture();
      offStatus();
    };
  }, [capture]);

  const recording = current?.phase === 'recording';
  // The timer: a redraw every second while recording.
  useEffect(() => {
    if (!recording) return;
    const t = setInterval(() => setTick((n) => n + 1), 1000);
    return () => clearInterval(t);
  }, [recording]);

  const now = Date.now();

  if (current) {
    return (
      <section
        class="meeting-card"
        data-phase={current.phase}
        style={{
          display: 'flex',
          alignItems: 'center',
          gap: '12px',
          padding: '12px 14px',
          borderRadius: '12px',
          background: 'rgba(183,16,42,0.08)',
          border: '1px solid rgba(183,16,42,0.25)',
        }}
      >
        <span
          class="meeting-pulse"
          style={{ width: '8px', height: '8px', borderRadius: '50%', background: 'var(--primary)', flexShrink: 0 }}
        />
        <div style={{ flex: 1, minWidth: 0 }}>
          <p class="meeting-headline" style={{ ...oneLine, fontSize: '13px', fontWeight: 700, color: 'var(--primary)' }}>
            {captureHeadline(current, now)}
          </p>
          <p class="meeting-title" style={{ ...oneLine, fontSize: '12px', color: 'var(--text-secondary)', marginTop: '2px' }}>
            {current.title}
          </p>
        </div>
        {current.phase === 'recording' ? (
          <button
            type="button"
            class="hover-fade"
            onClick={() => void capture.stopAutoCapture('user-stop')}
            style={{
              flexShrink: 0,
              display: 'flex',
              alignItems: 'center',
              gap: '4px',
              padding: '6px 12px',
              borderRadius: '999px',
              border: '1px solid var(--primary)',
              background: 'var(--bg)',
              color: 'var(--primary)',
              fontSize: '12px',
              fontWeight: 700,
              cursor: 'pointer',
            }}
          >
            {'Stop & save'}
          </button>
        ) : null}
      </section>
    );
  }

  const text = capture.describeDetectorStatus(autoCapture, userAgent);
  const colour = HEALTH_COLOUR[text.health];
  const flip = () => {
    const next = !autoCapture;
    setAutoCaptureEnabled(next);
    setAutoCapture(next);
  };
  const record = async () => {
    setStarting(true);
    setStartError(null);
    try {
      const outcome = await capture.startManualCapture();
      if (!outcome.started && outcome.error) setStartError(outcome.error);
    } finally {
      setStarting(false);
    }
  };

  return (
    <section
      class="meeting-card"
      data-phase="idle"
      style={{
        display: 'flex',
        flexDirection: 'column',
        gap: '10px',
        padding: '12px 14px',
        borderRadius: '12px',
        border: '1px solid var(--border)',
        background: 'var(--bg-surface)',
      }}
    >
      <div style={{ display: 'flex', alignItems: 'center', gap: '10px' }}>
        <button
          type="button"
          class="auto-capture-switch hover-fade"
          aria-pressed={autoCapture}
          title={
            autoCapture
              ? 'Auto-capture is ON. Click to turn off — Tally Fern will stop recording your meetings automatically.'
              : 'Auto-capture is OFF. Click to turn on — Tally Fern will record any Zoom, Meet, or Teams meeting you start.'
          }
          onClick={flip}
          style={{
            display: 'flex',
            alignItems: 'center',
            gap: '6px',
            padding: '5px 10px',
            borderRadius: '999px',
            fontSize: '10px',
            fontWeight: 700,
            letterSpacing: '0.04em',
            textTransform: 'uppercase',
            cursor: 'pointer',
            background: autoCapture ? 'rgba(0,131,121,0.1)' : 'var(--bg-muted)',
            border: autoCapture ? '1px solid rgba(0,131,121,0.3)' : '1px solid var(--border)',
            color: autoCapture ? 'var(--success)' : 'var(--text-muted)',
          }}
        >
          <span style={{ width: '6px', height: '6px', borderRadius: '50%', background: 'currentColor' }} />
          Auto-capture: {autoCapture ? 'ON' : 'OFF'}
        </button>
        <span style={{ flex: 1 }} />
        <button
          type="button"
          class="hover-fade"
          disabled={starting}
          aria-label={starting ? 'Starting…' : 'Record this meeting'}
          title="Start recording the meeting you're in right now — same recording auto-capture would make, including the AI summary."
          onClick={() => void record()}
          style={{
            display: 'flex',
            alignItems: 'center',
            gap: '6px',
            padding: '7px 14px 7px 10px',
            borderRadius: '999px',
            border: 'none',
            background: 'var(--primary)',
            color: '#fff',
            fontSize: '12px',
            fontWeight: 700,
            cursor: starting ? 'default' : 'pointer',
            opacity: starting ? 0.6 : 1,
            whiteSpace: 'nowrap',
          }}
        >
          <Icon name="radio_button_checked" size={16} />
          {starting ? 'Starting…' : 'Record this meeting'}
        </button>
      </div>

      <div class="detector-status" data-health={text.health}>
        <p style={{ display: 'flex', alignItems: 'center', gap: '6px', fontSize: '10.5px', fontWeight: 600, color: colour }}>
          <span style={{ width: '5px', height: '5px', borderRadius: '50%', background: colour, flexShrink: 0 }} />
          <span style={oneLine}>{text.label}</span>
        </p>
        {text.hint ? (
          <p style={{ fontSize: '10.5px', color: 'var(--text-muted)', marginTop: '2px', paddingLeft: '11px', lineHeight: 1.4 }}>
            {text.hint}
          </p>
        ) : null}
      </div>

      {autoCapture && offersVideo(userAgent) ? (
        <label
          title="Records your WHOLE screen alongside the audio, muxed into one video. Roughly 300–600 MB per hour of upload/storage. On by default — uncheck to record audio only."
          style={{ display: 'flex', alignItems: 'center', gap: '6px', fontSize: '11px', color: 'var(--text-secondary)', cursor: 'pointer' }}
        >
          <input
            type="checkbox"
            checked={autoVideo}
            onChange={(e) => {
              const on = (e.target as HTMLInputElement).checked;
              setAutoCaptureVideoEnabled(on);
              setAutoVideo(on);
            }}
          />
          <Icon name="videocam" size={14} />
          Also record video (720p · whole screen · ~300–600 MB/hr)
        </label>
      ) : null}

      {startError ? (
        <p class="meeting-start-error" role="alert" style={{ fontSize: '11px', color: 'var(--danger)', lineHeight: 1.4 }}>
          Could not start recording: {startError}
        </p>
      ) : null}
    </section>
  );
}
