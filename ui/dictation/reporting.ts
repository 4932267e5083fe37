// Where dictation's breadcrumbs and explicit reports go. The controller is
// given a reporter; `dictationReporter`, the one the main view hands it,
// sends them to the page's error reporting.
import { leaveBreadcrumb, reportError, reportMessage } from '../services/errorReporting';

export type ReportLevel = 'info' | 'warning';

export interface DictationBreadcrumb {
  category: 'dictate';
  message: string;
  level: ReportLevel;
  data?: Record<string, unknown>;
}

export type DictationPhase = 'start' | 'transcribe' | 'native-start' | 'cloud-start' | 'live-restart-fallback';

export interface DictationReporter {
  breadcrumb(crumb: DictationBreadcrumb): void;
  // A caught error, tagged `feature` "dictate-anywhere" and its `phase`.
  exception(error: unknown, tags: { feature: 'dictate-anywhere'; phase: DictationPhase }): void;
  // A message report such as "Dictate paste failed".
  message(
    text: string,
    context: { level: ReportLevel; tags: { feature: 'dictate-anywhere' }; extra: Record<string, unknown> },
  ): void;
}

// Where dictation's console lines go (the page's console unless a test
// passes its own).
export interface DictationLog {
  log(...args: unknown[]): void;
  warn(...args: unknown[]): void;
  error(...args: unknown[]): void;
}

export const silentReporter: DictationReporter = {
  breadcrumb: () => undefined,
  exception: () => undefined,
  message: () => undefined,
};

export const dictationReporter: DictationReporter = {
  breadcrumb: (crumb) => leaveBreadcrumb(crumb),
  exception: (error, tags) => reportError(error, tags),
  message: (text, context) => reportMessage(text, context),
};
