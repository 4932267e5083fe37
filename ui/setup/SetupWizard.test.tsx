import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act } from 'preact/test-utils';
import { FakeBridge, installFakeBridge } from '../testing/fakes';
import { mount } from '../testing/render';
import { SetupWizard } from './SetupWizard';
import { SETUP_COMPLETE_KEY, isSetupComplete, progressPercent } from './setupState';

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge();
  localStorage.clear();
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  document.body.innerHTML = '';
});

const fill = (root: HTMLElement) => root.querySelector<HTMLElement>('[data-fill]')!.dataset.fill;
const step = (root: HTMLElement) => root.querySelector<HTMLElement>('.setup-wizard')!.dataset.step;

describe('first-run wizard', () => {
  it('here goes welcome -> microphone -> done and stores completion once finished', async () => {
    const done = vi.fn();
    bridge.answers.dictate_test_mic = () => null;
    const w = mount(<SetupWizard onComplete={done} isMac={false} />);
    expect(w.text()).toContain("Let's get you set up");
    expect(fill(w.root)).toBe('0.0');
    await w.click('Get started');
    expect(step(w.root)).toBe('microphone');
    expect(fill(w.root)).toBe('66.7');
    await w.click('Open microphone prompt');
    expect(step(w.root)).toBe('done');
    expect(w.text()).not.toContain('Skip for now');
    expect(() => w.button('Skip')).toThrow();
    expect(localStorage.getItem(SETUP_COMPLETE_KEY)).toBeNull();
    await w.click('Start using Tally Fern');
    expect(localStorage.getItem(SETUP_COMPLETE_KEY)).toBe('true');
    expect(done).toHaveBeenCalledOnce();
    expect(bridge.calls.map(([c]) => c)).toEqual(['dictate_test_mic']);
  });

  it('a failed microphone test shows its error, offers the settings, and can be skipped', async () => {
    bridge.answers.dictate_test_mic = () => {
      throw 'No input device available';
    };
    bridge.answers['plugin:shell|open'] = () => {
      throw 'Scoped shell IO error: no handler';
    };
    const w = mount(<SetupWizard onComplete={() => undefined} isMac={false} />);
    await w.click('Get started');
    expect(() => w.button('Open System Settings')).toThrow();
    await w.click('Open microphone prompt');
    expect(w.root.querySelector('[role=alert]')!.textContent).toBe(
      'Microphone access failed. Enable it in System Settings → Privacy & Security → Microphone. (No input device available)',
    );
    await w.click('Open System Settings');
    expect(bridge.calls.at(-1)).toEqual([
      'plugin:shell|open',
      { path: 'x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone' },
    ]);
    expect(w.root.querySelector('[role=alert]')!.textContent).toBe(
      "Couldn't open System Settings: Scoped shell IO error: no handler",
    );
    await w.click('Skip for now');
    expect(step(w.root)).toBe('done');
    expect(w.root.querySelector('[role=alert]')).toBeNull();
  });

  it('"Skip" finishes from the first step', async () => {
    const done = vi.fn();
    const w = mount(<SetupWizard onComplete={done} isMac={false} />);
    await w.click('Skip');
    expect(localStorage.getItem(SETUP_COMPLETE_KEY)).toBe('true');
    expect(done).toHaveBeenCalledOnce();
    expect(isSetupComplete()).toBe(true);
  });

  it('on macOS the screen step waits for the permission and shows the hint after 5 s', async () => {
    vi.useFakeTimers();
    let granted = false;
    bridge.answers.check_screen_recording_permission = () => granted;
    const w = mount(<SetupWizard onComplete={() => undefined} isMac={true} />);
    await act(async () => w.button('Get started').click());
    expect(step(w.root)).toBe('screen');
    expect(fill(w.root)).toBe('33.3');
    await act(async () => {
      await vi.advanceTimersByTimeAsync(4000);
    });
    expect(w.text()).not.toContain('Already granted?');
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1000);
    });
    expect(w.text()).toContain('Already granted? You may need to fully quit (⌘Q)');
    expect(w.button('Open System Settings')).toBeTruthy();
    granted = true;
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1000);
    });
    expect(step(w.root)).toBe('microphone');
    const polls = bridge.calls.filter(([c]) => c === 'check_screen_recording_permission').length;
    await act(async () => {
      await vi.advanceTimersByTimeAsync(3000);
    });
    expect(bridge.calls.filter(([c]) => c === 'check_screen_recording_permission').length).toBe(polls);
  });
});

describe('setup state', () => {
  it('counts only "true" as complete, and unreadable storage as not complete', () => {
    localStorage.setItem(SETUP_COMPLETE_KEY, 'yes');
    expect(isSetupComplete()).toBe(false);
    localStorage.setItem(SETUP_COMPLETE_KEY, 'true');
    expect(isSetupComplete()).toBe(true);
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    expect(isSetupComplete()).toBe(false);
  });

  it('holds the progress between 0 and 100', () => {
    expect(progressPercent(-1, 3)).toBe(0);
    expect(progressPercent(2, 3)).toBeCloseTo(66.67, 1);
    expect(progressPercent(5, 3)).toBe(100);
    expect(progressPercent(1, 0)).toBe(0);
  });
});
