// The main view's screen ids and the permission states it hands the home
// screen: here, not in the screen switch, so that screens can name each other
// without importing the switch that imports them.
const SCREEN_IDS = [
  'home',
  'upload',
  'send-notetaker',
  'record-audio',
  'record-audio-direct',
  'record-system-audio',
  'record-screen',
  'record-screen-direct',
  'screenshot',
  'recording-detail',
  'code-stream',
  'assistant',
] as const;

export type ScreenId = (typeof SCREEN_IDS)[number];

export type PermissionState = 'unknown' | 'granted' | 'denied';

export function isScreenId(id: string): id is ScreenId {
  return (SCREEN_IDS as readonly string[]).includes(id);
}
