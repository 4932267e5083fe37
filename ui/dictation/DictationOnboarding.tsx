// The dictation set-up: a full-window page with the first-run wizard's
// progress bar and step card for the current step.
import { useEffect, useMemo, useState } from 'preact/hooks';
import { IS_MAC } from '../shell/platform';
import { useEscape } from '../shell/useEscape';
import { SetupProgressBar } from '../setup/SetupProgressBar';
import { SetupStepCard } from '../setup/SetupStepCard';
import {
  LATE_HINT,
  ONBOARDING_STEP_INDEX,
  OnboardingFlow,
  type OnboardingState,
  onboardingStepCount,
} from './onboardingFlow';

export interface DictationOnboardingProps {
  onComplete: () => void;
  onClose: () => void;
  isMac?: boolean;
}

function stepCard(s: OnboardingState, flow: OnboardingFlow) {
  switch (s.step) {
    case 'intro':
      return (
        <SetupStepCard
          icon="🎙"
          title="Dictate into any app"
          body="Press ⌘⇧Space anywhere on your Mac, speak, and the transcript pastes into whichever app you're using — Slack, Cursor, Notes, Chrome, anywhere. Audio is transcribed on-device. Nothing leaves your computer."
          actionLabel="Get started"
          onAction={flow.getStarted}
          error={s.error}
        />
      );
    case 'microphone':
      return (
        <SetupStepCard
          icon="🎤"
          title="Allow microphone access"
          body={'Tally Fern needs microphone access to hear you. Your Mac will show a system prompt — click "OK" or "Allow".'}
          actionLabel="Open microphone prompt"
          onAction={() => void flow.testMicrophone()}
          error={s.error}
        />
      );
    case 'accessibility':
      return (
        <SetupStepCard
          icon="🔓"
          title="Allow accessibility permission"
          body={
            'Tally Fern needs accessibility permission to paste your transcript into other apps. macOS will show a system prompt — click "Open System Settings", then toggle "Tally Fern AI" on.'
          }
          actionLabel="Grant accessibility"
          onAction={() => void flow.grantAccessibility()}
          secondaryActionLabel={s.lateHint ? 'Open System Settings' : undefined}
          onSecondaryAction={s.lateHint ? () => void flow.openSettings() : undefined}
          tertiaryActionLabel={s.lateHint ? 'Restart Tally Fern' : undefined}
          onTertiaryAction={s.lateHint ? flow.showRestartHint : undefined}
          error={s.lateHint ? LATE_HINT : null}
        />
      );
    case 'test':
    case 'done': {
      const heard = s.testResult !== null;
      return (
        <SetupStepCard
          icon="🧪"
          title="Test it"
          body={
            heard
              ? `Heard: "${s.testResult}"`
              : "Click below, speak for 3 seconds, then we'll show you what we heard. This validates the entire pipeline before you use it for real."
          }
          actionLabel={s.testRunning ? 'Listening for 3 seconds…' : heard ? 'Test again' : 'Run test'}
          onAction={() => void flow.runTest()}
          secondaryActionLabel={heard ? 'Looks good — finish' : undefined}
          onSecondaryAction={heard ? flow.finish : undefined}
          error={s.error}
        />
      );
    }
  }
}

export function DictationOnboarding({ onComplete, onClose, isMac = IS_MAC }: DictationOnboardingProps) {
  const flow = useMemo(() => new OnboardingFlow({ isMac, onComplete }), []);
  const [state, setState] = useState<OnboardingState>(flow.state);
  // Escape closes it as its close button does.
  useEscape(onClose);

  useEffect(() => {
    const unsubscribe = flow.subscribe(setState);
    return () => {
      unsubscribe();
      flow.dispose();
    };
  }, [flow]);

  return (
    <div
      class="dictation-onboarding"
      data-step={state.step}
      style={{ display: 'flex', flexDirection: 'column', height: '100%', background: 'var(--bg)', color: 'var(--text)' }}
    >
      <header
        style={{
          display: 'flex',
          alignItems: 'center',
          gap: '12px',
          padding: '16px 20px',
          borderBottom: '1px solid var(--border)',
        }}
      >
        <div style={{ flex: 1, minWidth: 0 }}>
          <h1 style={{ fontFamily: "'Manrope', sans-serif", fontSize: '16px', fontWeight: 700 }}>Dictate Anywhere</h1>
          <p style={{ fontSize: '11px', color: 'var(--text-secondary)', marginTop: '2px' }}>
            Press ⌘⇧Space to dictate into any app
          </p>
        </div>
        <button
          type="button"
          class="hover-ghost"
          aria-label="Close"
          title="Close"
          onClick={onClose}
          style={{
            width: '32px',
            height: '32px',
            borderRadius: '8px',
            border: 'none',
            background: 'transparent',
            color: 'var(--text-secondary)',
            fontSize: '20px',
            lineHeight: 1,
            cursor: 'pointer',
          }}
        >
          ×
        </button>
      </header>
      <div style={{ flex: 1, overflowY: 'auto', padding: '20px' }}>
        <SetupProgressBar current={ONBOARDING_STEP_INDEX[state.step]} total={onboardingStepCount(isMac)} />
        {stepCard(state, flow)}
      </div>
    </div>
  );
}
