// The main view's screens by id; any other id shows the home screen.
import type { User } from '../account/token';
import { AssistantScreen } from '../assistant/AssistantScreen';
import type { DictateCardInput } from '../dictation/types';
import { HomeScreen } from '../library/HomeScreen';
import { RecordingDetailScreen } from '../library/RecordingDetailScreen';
import { UploadScreen } from '../library/UploadScreen';
import { SendNotetakerScreen } from '../meetings/SendNotetakerScreen';
import { AudioRecorderScreen } from '../recorders/AudioRecorderScreen';
import { RecordChooserScreen } from '../recorders/RecordChooserScreen';
import { ScreenChooserScreen } from '../recorders/ScreenChooserScreen';
import { ScreenRecordingScreen } from '../recorders/ScreenRecordingScreen';
import { ScreenshotScreen } from '../recorders/ScreenshotScreen';
import { ZeruZazuruScreen } from '../zeruzazuru/ZeruZazuruScreen';
import { type PermissionState, type ScreenId, isScreenId } from './screenIds';

export interface ScreenContext {
  screen: string;
  homeKey: number;
  user: User;
  selectedRecordingId: string | null;
  screenRecordingPermission: PermissionState;
  navigate: (screen: ScreenId) => void;
  viewRecording: (id: string) => void;
  goHome: () => void;
  signOut: () => void;
  openDictateOnboarding: () => void;
  dictate?: DictateCardInput;
}

export function renderScreen(c: ScreenContext) {
  const id = isScreenId(c.screen) ? c.screen : 'home';
  switch (id) {
    case 'home':
      return (
        <HomeScreen
          key={`home-${c.homeKey}`}
          user={c.user}
          onLogout={c.signOut}
          onNavigate={c.navigate}
          onViewRecording={c.viewRecording}
          onOpenDictateOnboarding={c.openDictateOnboarding}
          dictate={c.dictate}
          screenRecordingPermission={c.screenRecordingPermission}
        />
      );
    case 'upload':
      return <UploadScreen key={id} onBack={c.goHome} onUploaded={c.goHome} />;
    case 'recording-detail':
      // The main view sends a detail without a recording home.
      if (!c.selectedRecordingId) return null;
      return <RecordingDetailScreen key={`detail-${c.selectedRecordingId}`} recordingId={c.selectedRecordingId} onBack={c.goHome} />;
    case 'code-stream':
      return <ZeruZazuruScreen key={id} onBack={c.goHome} />;
    case 'assistant':
      return <AssistantScreen key={id} onBack={c.goHome} />;
    case 'send-notetaker':
      return <SendNotetakerScreen key={id} user={c.user} onBack={c.goHome} />;
    case 'record-audio':
      return (
        <RecordChooserScreen
          key={id}
          onBack={c.goHome}
          onVoice={() => c.navigate('record-audio-direct')}
          onSystemAudio={() => c.navigate('record-system-audio')}
          onVideo={() => c.navigate('record-screen')}
        />
      );
    case 'record-audio-direct':
      return <AudioRecorderScreen key={id} mode="voice" onBack={c.goHome} />;
    case 'record-system-audio':
      return <AudioRecorderScreen key={id} mode="system" onBack={c.goHome} />;
    case 'record-screen':
      return (
        <ScreenChooserScreen
          key={id}
          onBack={c.goHome}
          onRecord={() => c.navigate('record-screen-direct')}
          onScreenshot={() => c.navigate('screenshot')}
        />
      );
    case 'record-screen-direct':
      return <ScreenRecordingScreen key={id} onBack={c.goHome} />;
    case 'screenshot':
      return <ScreenshotScreen key={id} onBack={c.goHome} />;
  }
}
