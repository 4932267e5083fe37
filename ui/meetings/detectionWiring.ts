// Runs the native meeting detector for the signed-in user whose account
// allows automatic joining, and hands its events to the meeting capture and,
// when the capture declines, to the notetaker road.
import type { User } from '../account/token';
import type { MeetingAutoCapture } from './MeetingAutoCapture';
import type { DetectedMeeting, DetectionScan, MeetingBridge } from './types';

export interface WiringDeps {
  bridge: MeetingBridge;
  capture: MeetingAutoCapture;
  notetaker: (meeting: DetectedMeeting) => Promise<unknown>;
}

// Starts the wiring for `user` (or its absence); answers the undo.
export function wireMeetingDetection(user: User | null, deps: WiringDeps): () => void {
  const { bridge, capture } = deps;
  if (!user) {
    capture.setDetectorRunning(false, 'signed-out');
    return () => undefined;
  }
  if (user.botAutoJoinEnabled !== true) {
    capture.setDetectorRunning(false, 'account-auto-join-off');
    return () => undefined;
  }

  let undone = false;
  const onTick = (e: { payload: DetectionScan }) => {
    if (!undone && e.payload) capture.recordDetectorScan(e.payload);
  };
  const onDetected = (e: { payload: DetectedMeeting }) => {
    if (undone || !e.payload) return;
    void handleDetected(e.payload, deps);
  };
  const onEnded = () => {
    if (undone) return;
    capture.stopAutoCapture('meeting-ended').catch((err) => console.error('[meeting-ended] stopAutoCapture threw:', err));
  };

  // Asked for at once, in this order. A tick's scan is only read, and most
  // ticks repeat the one before: those may come as the same object.
  const registrations = [
    bridge.listen<DetectionScan>('meeting-detector-tick', onTick, { reuseUnchanged: true }),
    bridge.listen<DetectedMeeting>('meeting-detected', onDetected),
    bridge.listen<null>('meeting-ended', onEnded),
  ];
  Promise.all(registrations)
    .then(async () => {
      if (undone) return;
      await bridge.invoke('start_meeting_detection');
      if (!undone) capture.setDetectorRunning(true);
    })
    .catch((err) => {
      console.error('[meeting-detection] failed to initialize:', err);
      if (!undone) capture.setDetectorRunning(false);
    });

  return () => {
    if (undone) return;
    undone = true;
    capture.setDetectorRunning(false);
    bridge.invoke('stop_meeting_detection').catch(() => undefined);
    for (const r of registrations) r.then((unlisten) => unlisten(), () => undefined);
    // With detection off, nothing would end a detected meeting's capture:
    // end it now so that it is saved and uploaded.
    void capture.stopAutoCapture('meeting-ended').catch((err) => console.error('[meeting-detection] stopAutoCapture threw:', err));
  };
}

async function handleDetected(meeting: DetectedMeeting, deps: WiringDeps): Promise<void> {
  try {
    if (await deps.capture.startAutoCapture(meeting)) return;
  } catch (e) {
    console.error('[meeting-detected] startAutoCapture threw:', e);
  }
  try {
    await deps.notetaker(meeting);
  } catch (e) {
    console.error('[meeting-detected] notetaker road failed:', e);
  }
}
