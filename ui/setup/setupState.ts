// Whether the first-run wizard was finished or skipped on this installation.
export const SETUP_COMPLETE_KEY = 'tallyfern_setup_complete';

export function isSetupComplete(): boolean {
  try {
    return window.localStorage.getItem(SETUP_COMPLETE_KEY) === 'true';
  } catch {
    return false;
  }
}

export function markSetupComplete(): void {
  try {
    window.localStorage.setItem(SETUP_COMPLETE_KEY, 'true');
  } catch {
    // Not kept: the wizard shows again next time.
  }
}

export type SetupStep = 'welcome' | 'screen' | 'microphone' | 'done';

export const STEP_INDEX: Record<SetupStep, number> = { welcome: 0, screen: 1, microphone: 2, done: 3 };
export const STEP_COUNT = 3;

// The progress bar's fill, as a percentage held between 0 and 100.
export function progressPercent(current: number, total: number): number {
  if (!(total > 0)) return 0;
  return Math.min(100, Math.max(0, (current / total) * 100));
}
