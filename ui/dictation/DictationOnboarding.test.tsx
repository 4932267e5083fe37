import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act } from 'preact/test-utils';
import { FakeBridge, installFakeBridge } from '../testing/fakes';
import { mount, settle } from '../testing/render';
import { DictationOnboarding } from './DictationOnboarding';
import { LATE_HINT, OnboardingFlow, RESTART_ALERT } from './onboardingFlow';

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge();
  Object.assign(bridge.answers, {
    dictate_test_mic: () => null,
    dictate_model_status: () => ({ available: true, loaded: false, path: '/m', size_bytes: 1 }),
    dictate_test_transcribe: () => ({ text: 'hello', audio_duration_ms: 3000, inference_ms: 10, samples: 48000 }),
    dictate_check_accessibility: () => false,
    dictate_request_accessibility: () => false,
    dictate_open_accessibility_settings: () => null,
  });
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  document.body.innerHTML = '';
});

const step = (root: HTMLElement) => root.querySelector<HTMLElement>('.dictation-onboarding')!.dataset.step;
const fill = (root: HTMLElement) => root.querySelector<HTMLElement>('[data-fill]')!.dataset.fill;
const alert = (root: HTMLElement) => root.querySelector('[role=alert]')?.textContent ?? null;

describe('dictation onboarding', () => {
  it('here runs intro, microphone, test; finishing calls onComplete', async () => {
    const done = vi.fn();
    const close = vi.fn();
    const v = mount(<DictationOnboarding onComplete={done} onClose={close} isMac={false} />);
    expect(v.text()).toContain('Dictate Anywhere');
    expect(v.text()).toContain('Press ⌘⇧Space to dictate into any app');
    expect(v.text()).toContain('Dictate into any app');
    expect(fill(v.root)).toBe('0.0');
    await v.click('Get started');
    expect(step(v.root)).toBe('microphone');
    expect(fill(v.root)).toBe('33.3');
    expect(v.text()).toContain('Allow microphone access');
    await v.click('Open microphone prompt');
    expect(step(v.root)).toBe('test');
    expect(fill(v.root)).toBe('100.0');
    expect(v.text()).toContain("Click below, speak for 3 seconds, then we'll show you what we heard.");
    expect(() => v.button('Looks good — finish')).toThrow();
    await v.click('Run test');
    expect(v.text()).toContain('Heard: "hello"');
    expect(bridge.calls.find(([c]) => c === 'dictate_test_transcribe')![1]).toEqual({ durationSecs: 3 });
    await v.click('Looks good — finish');
    expect(done).toHaveBeenCalledOnce();
    expect(close).not.toHaveBeenCalled();
    await v.click('×');
    expect(close).toHaveBeenCalledOnce();
    v.unmount();
  });

  it('a failing microphone stays in its step and can be retried', async () => {
    let fail = true;
    bridge.answers.dictate_test_mic = () => {
      if (fail) throw 'No input device available';
      return null;
    };
    const v = mount(<DictationOnboarding onComplete={() => undefined} onClose={() => undefined} isMac={false} />);
    await v.click('Get started');
    await v.click('Open microphone prompt');
    expect(step(v.root)).toBe('microphone');
    expect(alert(v.root)).toBe('Microphone access failed: No input device available');
    fail = false;
    await v.click('Open microphone prompt');
    expect(step(v.root)).toBe('test');
    v.unmount();
  });

  it.each([
    ['the model is missing', { dictate_model_status: () => ({ available: false }) },
      'Speech model is missing. Please reinstall Tally Fern.', false],
    ['the recording fails', { dictate_test_transcribe: () => { throw 'Failed to load whisper model: x'; } },
      'Test failed: Failed to load whisper model: x', true],
    ['the model check fails', { dictate_model_status: () => { throw 'gone'; } }, 'Test failed: gone', false],
  ])('a test where %s shows its error', async (_n, answers, text, transcribed) => {
    Object.assign(bridge.answers, answers);
    const v = mount(<DictationOnboarding onComplete={() => undefined} onClose={() => undefined} isMac={false} />);
    await v.click('Get started');
    await v.click('Open microphone prompt');
    await v.click('Run test');
    expect(alert(v.root)).toBe(text);
    expect(bridge.calls.some(([c]) => c === 'dictate_test_transcribe')).toBe(transcribed);
    expect(v.button('Run test')).toBeTruthy();
    v.unmount();
  });

  it('silence shows "(silence)"; a second test while one runs is refused and the first result still arrives', async () => {
    const pending: Array<(v: unknown) => void> = [];
    let calls = 0;
    bridge.answers.dictate_test_transcribe = () => {
      calls += 1;
      if (calls === 2) throw 'Audio capture already running';
      return new Promise((r) => pending.push(r));
    };
    const v = mount(<DictationOnboarding onComplete={() => undefined} onClose={() => undefined} isMac={false} />);
    await v.click('Get started');
    await v.click('Open microphone prompt');
    await v.click('Run test');
    expect(v.button('Listening for 3 seconds…').disabled).toBe(false);
    await v.click('Listening for 3 seconds…');
    expect(alert(v.root)).toBe('Test failed: Audio capture already running');
    await act(async () => {
      pending[0]({ text: '', audio_duration_ms: 3000, inference_ms: 5, samples: 48000 });
    });
    await settle();
    expect(v.text()).toContain('Heard: "(silence)"');
    expect(alert(v.root)).toBe('Test failed: Audio capture already running');
    expect(v.button('Test again')).toBeTruthy();
    v.unmount();
  });

  it('Escape closes it as its close button does, once', async () => {
    const close = vi.fn();
    const v = mount(<DictationOnboarding onComplete={() => undefined} onClose={close} isMac={false} />);
    const e = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
    document.body.dispatchEvent(e);
    expect(close).toHaveBeenCalledTimes(1);
    expect(e.defaultPrevented).toBe(true);
    v.unmount();
    document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    expect(close).toHaveBeenCalledTimes(1);
  });

  it('each opening starts at the intro', async () => {
    const first = mount(<DictationOnboarding onComplete={() => undefined} onClose={() => undefined} isMac={false} />);
    await first.click('Get started');
    await first.click('Open microphone prompt');
    first.unmount();
    const second = mount(<DictationOnboarding onComplete={() => undefined} onClose={() => undefined} isMac={false} />);
    expect(step(second.root)).toBe('intro');
    second.unmount();
  });

  it('on macOS the accessibility step polls, shows the late hint after 5 s and goes on once granted', async () => {
    vi.useFakeTimers();
    const v = mount(<DictationOnboarding onComplete={() => undefined} onClose={() => undefined} isMac={true} />);
    await act(async () => v.button('Get started').click());
    await act(async () => {
      v.button('Open microphone prompt').click();
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(step(v.root)).toBe('accessibility');
    expect(fill(v.root)).toBe('50.0');
    await act(async () => {
      await vi.advanceTimersByTimeAsync(4_000);
    });
    expect(alert(v.root)).toBeNull();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1_000);
    });
    expect(alert(v.root)).toBe(LATE_HINT);
    expect(v.button('Open System Settings')).toBeTruthy();
    expect(v.button('Restart Tally Fern')).toBeTruthy();
    bridge.answers.dictate_check_accessibility = () => true;
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1_000);
    });
    expect(step(v.root)).toBe('test');
    const polls = bridge.calls.filter(([c]) => c === 'dictate_check_accessibility').length;
    expect(polls).toBe(6);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(5_000);
    });
    expect(bridge.calls.filter(([c]) => c === 'dictate_check_accessibility').length).toBe(polls);
    v.unmount();
  });

  it('macOS buttons: grant, settings and restart hint, with their failures', async () => {
    const shown: string[] = [];
    const flow = new OnboardingFlow({ isMac: true, onComplete: () => undefined, alert: (t) => shown.push(t) });
    flow.getStarted();
    await flow.testMicrophone();
    expect(flow.state.step).toBe('accessibility');
    bridge.answers.dictate_open_accessibility_settings = () => {
      throw 'no settings app';
    };
    await flow.openSettings();
    expect(flow.state.error).toBe("Couldn't open System Settings: no settings app");
    bridge.answers.dictate_request_accessibility = () => {
      throw 'denied';
    };
    await flow.grantAccessibility();
    expect(flow.state.error).toBe('Permission request failed: denied');
    flow.showRestartHint();
    expect(shown).toEqual([RESTART_ALERT]);
    bridge.answers.dictate_request_accessibility = () => true;
    await flow.grantAccessibility();
    expect(flow.state).toMatchObject({ step: 'test', accessibilityGranted: true });
    flow.dispose();
  });
});
