// The main window's view: who is signed in, which gate or screen shows, and
// the duties that run for as long as the main window lives.
import { useEffect, useMemo, useState } from 'preact/hooks';
import { AccountSession, AccountState } from '../account/session';
import { ServiceUnavailable } from '../account/ServiceUnavailable';
import { SignInScreen } from '../account/SignInScreen';
import { firstUrl } from '../account/deepLink';
import { currentDeepLinks, invoke, listen } from '../bridge/native';
import { useDictation } from '../dictation/useDictation';
import { isSetupComplete } from '../setup/setupState';
import { useMeetingDetection } from '../meetings/meetingCapture';
import { lazyModule } from './lazyModule';
import { FullPageSpinner } from './Spinner';
import { viewClock } from './viewClock';
import type { PermissionState, ScreenId } from './screenIds';

const PERMISSION_PROBE_MS = 10_000;

export type Gate = 'loading' | 'unavailable' | 'sign-in' | 'wizard' | 'dictation-onboarding' | 'screen';

// The wizard, the dictation set-up and the screens: fetched once somebody
// signs in; until they are there the signed-in gates show the spinner.
export const signedInViews = lazyModule(() => import('./signedIn'));

function useSignedInViews(signedIn: boolean) {
  const [views, setViews] = useState(signedInViews.current);
  useEffect(() => {
    if (!signedIn || views) return;
    let gone = false;
    signedInViews.load().then(
      (m) => !gone && setViews(m),
      (e: unknown) => console.error('[shell] the signed-in views could not be loaded:', e),
    );
    return () => {
      gone = true;
    };
  }, [signedIn, views]);
  return views;
}

export function chooseGate(account: AccountState, showWizard: boolean, showDictationOnboarding: boolean): Gate {
  if (account.loading) return 'loading';
  if (!account.user) return account.startProblem ? 'unavailable' : 'sign-in';
  if (showWizard) return 'wizard';
  if (showDictationOnboarding) return 'dictation-onboarding';
  return 'screen';
}

export function MainView() {
  const account = useMemo(() => new AccountSession(), []);
  const [accountState, setAccountState] = useState<AccountState>(account.state);
  const [screen, setScreen] = useState<string>('home');
  const [homeKey, setHomeKey] = useState(0);
  const [selectedRecordingId, setSelectedRecordingId] = useState<string | null>(null);
  const [showWizard, setShowWizard] = useState(() => !isSetupComplete());
  const [showDictationOnboarding, setShowDictationOnboarding] = useState(false);
  const [screenRecordingPermission, setScreenRecordingPermission] = useState<PermissionState>('unknown');
  // Dictation first: its listeners and warm-up start before the other duties.
  const dictate = useDictation(accountState.user !== null, () => setShowDictationOnboarding(true));
  useMeetingDetection(accountState.user);
  const views = useSignedInViews(accountState.user !== null);

  useEffect(() => {
    let gone = false;
    const unsubscribe = account.subscribe(setAccountState);

    // Screen-recording permission, for the home screen's banner.
    const probe = () => {
      invoke<boolean>('check_screen_recording_permission').then(
        (granted) => !gone && setScreenRecordingPermission(granted === true ? 'granted' : 'denied'),
        () => !gone && setScreenRecordingPermission('unknown'),
      );
    };
    probe();
    const stopProbe = viewClock.every(PERMISSION_PROBE_MS, probe);

    // The stored token first, then whatever sign-in links arrive.
    void account.checkStoredToken();
    void currentDeepLinks().then((urls) => {
      if (!gone && urls.length > 0) void account.handleDeepLink(urls[0]);
    });
    let unlistenDeepLinks: (() => void) | null = null;
    listen<unknown>('deep-link://new-url', (e) => void account.handleDeepLink(firstUrl(e.payload))).then(
      (un) => (gone ? un() : (unlistenDeepLinks = un)),
      () => undefined,
    );

    return () => {
      gone = true;
      stopProbe();
      unsubscribe();
      unlistenDeepLinks?.();
      account.dispose();
    };
  }, [account]);

  const goHome = () => {
    setScreen('home');
    setHomeKey((k) => k + 1);
  };
  const signOut = () => {
    void account.signOut();
    setScreen('home');
  };

  const wanted = chooseGate(accountState, showWizard, showDictationOnboarding);
  const signedInGate = wanted === 'wizard' || wanted === 'dictation-onboarding' || wanted === 'screen';
  const gate: Gate = signedInGate && !views ? 'loading' : wanted;
  let content;
  switch (gate) {
    case 'loading':
      content = <FullPageSpinner />;
      break;
    case 'unavailable':
      content = (
        <ServiceUnavailable
          detail={accountState.startProblem ?? ''}
          onRetry={() => void account.checkStoredToken()}
          onSignOut={signOut}
        />
      );
      break;
    case 'sign-in':
      content = <SignInScreen />;
      break;
    case 'wizard': {
      const { SetupWizard } = views!;
      content = <SetupWizard onComplete={() => setShowWizard(false)} />;
      break;
    }
    case 'dictation-onboarding': {
      const { DictationOnboarding } = views!;
      content = (
        <DictationOnboarding
          onComplete={() => setShowDictationOnboarding(false)}
          onClose={() => setShowDictationOnboarding(false)}
        />
      );
      break;
    }
    case 'screen':
      if (screen === 'recording-detail' && !selectedRecordingId) {
        queueMicrotask(() => setScreen('home'));
        content = null;
        break;
      }
      content = views!.renderScreen({
        screen,
        homeKey,
        user: accountState.user!,
        selectedRecordingId,
        screenRecordingPermission,
        navigate: (id: ScreenId) => setScreen(id),
        viewRecording: (id: string) => {
          setSelectedRecordingId(id);
          setScreen('recording-detail');
        },
        goHome,
        signOut,
        openDictateOnboarding: () => setShowDictationOnboarding(true),
        dictate,
      });
      break;
  }

  return (
    <div id="main-view" data-gate={gate} data-screen={gate === 'screen' ? screen : ''} style={{ height: '100%' }}>
      {content}
    </div>
  );
}
