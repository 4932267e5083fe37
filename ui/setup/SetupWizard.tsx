// The first-run wizard: welcome, screen recording (macOS only), microphone, done.
import { useEffect, useRef, useState } from 'preact/hooks';
import { invoke } from '../bridge/native';
import { openExternalUrl } from '../shell/external';
import { IS_MAC } from '../shell/platform';
import { SetupProgressBar } from './SetupProgressBar';
import { SetupStepCard } from './SetupStepCard';
import { STEP_COUNT, STEP_INDEX, SetupStep, markSetupComplete } from './setupState';

const SCREEN_SETTINGS_URL = 'x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture';
const MIC_SETTINGS_URL = 'x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone';
const HINT_DELAY_MS = 5000;
const PERMISSION_POLL_MS = 1000;

function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

export interface SetupWizardProps {
  onComplete: () => void;
  isMac?: boolean;
}

export function SetupWizard({ onComplete, isMac = IS_MAC }: SetupWizardProps) {
  const [step, setStep] = useState<SetupStep>('welcome');
  const [hintDue, setHintDue] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [micBusy, setMicBusy] = useState(false);
  const alive = useRef(true);
  const finished = useRef(false);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const finish = () => {
    if (finished.current) return;
    finished.current = true;
    markSetupComplete();
    onComplete();
  };

  // The screen step polls the permission on macOS and passes on elsewhere.
  useEffect(() => {
    if (step !== 'screen') return;
    if (!isMac) {
      setStep('microphone');
      return;
    }
    let left = false;
    const poll = setInterval(() => {
      invoke<boolean>('check_screen_recording_permission').then(
        (granted) => {
          if (left || granted !== true) return;
          setHintDue(false);
          setStep('microphone');
        },
        () => undefined,
      );
    }, PERMISSION_POLL_MS);
    const hint = setTimeout(() => {
      if (!left) setHintDue(true);
    }, HINT_DELAY_MS);
    return () => {
      left = true;
      clearInterval(poll);
      clearTimeout(hint);
    };
  }, [step, isMac]);

  const openSettings = (url: string) => {
    openExternalUrl(url).catch((e) => {
      if (alive.current) setError(`Couldn't open System Settings: ${errorText(e)}`);
    });
  };

  const requestScreen = () => {
    setError(null);
    invoke('request_screen_recording_permission').catch((e) => {
      if (alive.current) setError(`Screen Recording request failed: ${errorText(e)}`);
    });
  };

  const testMic = () => {
    if (micBusy) return;
    setError(null);
    setMicBusy(true);
    invoke('dictate_test_mic').then(
      () => {
        if (!alive.current) return;
        setMicBusy(false);
        setStep('done');
      },
      (e) => {
        if (!alive.current) return;
        setMicBusy(false);
        setError(
          `Microphone access failed. Enable it in System Settings → Privacy & Security → Microphone. (${errorText(e)})`,
        );
      },
    );
  };

  let card;
  switch (step) {
    case 'welcome':
      card = (
        <SetupStepCard
          icon="✨"
          title="Let's get you set up"
          body="Tally Fern records and transcribes your meetings, notes, and screen. We'll ask for two permissions so everything works. You can skip and grant them later."
          actionLabel="Get started"
          onAction={() => setStep(isMac ? 'screen' : 'microphone')}
        />
      );
      break;
    case 'screen':
      card = (
        <SetupStepCard
          icon="🖥"
          title="Allow Screen Recording"
          body={
            'Tally Fern needs Screen Recording to capture system audio and your screen during meetings. macOS will show a prompt — click "Open System Settings", then toggle "Tally Fern AI" on.'
          }
          actionLabel="Grant Screen Recording"
          onAction={requestScreen}
          secondaryActionLabel={hintDue ? 'Open System Settings' : undefined}
          onSecondaryAction={hintDue ? () => openSettings(SCREEN_SETTINGS_URL) : undefined}
          tertiaryActionLabel="Skip for now"
          onTertiaryAction={() => setStep('microphone')}
          error={
            hintDue
              ? 'Already granted? You may need to fully quit (⌘Q) and relaunch Tally Fern for it to take effect.'
              : error
          }
        />
      );
      break;
    case 'microphone':
      card = (
        <SetupStepCard
          icon="🎤"
          title="Allow microphone access"
          body={'Tally Fern needs your microphone to record and transcribe audio. Your Mac will show a prompt — click "Allow".'}
          actionLabel="Open microphone prompt"
          onAction={testMic}
          busy={micBusy}
          secondaryActionLabel={error ? 'Open System Settings' : undefined}
          onSecondaryAction={error ? () => openSettings(MIC_SETTINGS_URL) : undefined}
          tertiaryActionLabel="Skip for now"
          onTertiaryAction={() => setStep('done')}
          error={error}
        />
      );
      break;
    case 'done':
      card = (
        <SetupStepCard
          icon="🎉"
          title="You're all set"
          body="Setup is complete. You can change permissions anytime in System Settings → Privacy & Security."
          actionLabel="Start using Tally Fern"
          onAction={finish}
        />
      );
      break;
  }

  return (
    <div
      class="setup-wizard"
      data-step={step}
      style={{ display: 'flex', flexDirection: 'column', height: '100%', background: 'var(--bg)', color: 'var(--text)' }}
    >
      <header
        style={{
          display: 'flex',
          alignItems: 'center',
          justifyContent: 'space-between',
          gap: '12px',
          padding: '16px 20px',
          borderBottom: '1px solid var(--border)',
        }}
      >
        <div>
          <div style={{ fontSize: '16px', fontWeight: 700 }}>Welcome to Tally Fern</div>
          <div style={{ fontSize: '11px', color: 'var(--text-secondary)', marginTop: '2px' }}>
            A couple of quick permissions to get set up
          </div>
        </div>
        {step !== 'done' ? (
          <button
            type="button"
            class="setup-skip"
            onClick={finish}
            style={{
              background: 'none',
              border: 'none',
              color: 'var(--text-secondary)',
              fontSize: '12px',
              cursor: 'pointer',
              padding: '6px 8px',
              fontFamily: 'inherit',
            }}
          >
            Skip
          </button>
        ) : null}
      </header>
      <div style={{ flex: 1, overflowY: 'auto', padding: '20px' }}>
        <div style={{ maxWidth: '440px', margin: '0 auto' }}>
          <SetupProgressBar current={STEP_INDEX[step]} total={STEP_COUNT} />
          {card}
        </div>
      </div>
    </div>
  );
}
