import { describe, expect, it, beforeEach } from 'vitest';
import { invoke, listen, once, hasBridge, openUrl, currentDeepLinks } from './native';

// A stand-in for the injected bridge: events are delivered by `fire`.
function installFakeBridge() {
  const handlers = new Map<string, Set<(e: { event: string; payload: unknown }) => void>>();
  const calls: Array<[string, unknown]> = [];
  window.__TALLYFERN__ = {
    invoke: async (command, args) => {
      calls.push([command, args]);
      if (command === 'fails') throw 'Command fails not found';
      return { echoed: args };
    },
    listen: async (event, handler) => {
      if (!handlers.has(event)) handlers.set(event, new Set());
      handlers.get(event)!.add(handler);
      return () => handlers.get(event)!.delete(handler);
    },
    emit: async () => undefined,
  };
  const fire = (event: string, payload: unknown) =>
    [...(handlers.get(event) ?? [])].forEach((h) => h({ event, payload }));
  return { calls, fire };
}

describe('native bridge wrappers', () => {
  let fake: ReturnType<typeof installFakeBridge>;
  beforeEach(() => {
    fake = installFakeBridge();
  });

  it('invoke passes an empty object when given no arguments and rejects with the error string', async () => {
    expect(hasBridge()).toBe(true);
    await expect(invoke('x')).resolves.toEqual({ echoed: {} });
    expect(fake.calls[0]).toEqual(['x', {}]);
    await expect(invoke('fails')).rejects.toBe('Command fails not found');
  });

  it('listen delivers until unlistened', async () => {
    const seen: unknown[] = [];
    const un = await listen<number>('e', (e) => seen.push(e.payload));
    fake.fire('e', 1);
    un();
    fake.fire('e', 2);
    expect(seen).toEqual([1]);
  });

  it('once hears a single event', async () => {
    const seen: unknown[] = [];
    await once<string>('e', (e) => seen.push(e.payload));
    fake.fire('e', 'a');
    fake.fire('e', 'b');
    expect(seen).toEqual(['a']);
  });
});

describe('plug-in wrappers', () => {
  it('openUrl asks the shell plug-in with the URL as path; currentDeepLinks degrades to none', async () => {
    const calls: Array<[string, unknown]> = [];
    const answers: Record<string, () => Promise<unknown>> = {
      'plugin:shell|open': async () => null,
      'plugin:deep-link|get_current': async () => ['tallyfern://auth?token=a', 7],
    };
    window.__TALLYFERN__ = {
      invoke: (command, args) => {
        calls.push([command, args]);
        const a = answers[command];
        return a ? a() : Promise.reject(`Command ${command} not found`);
      },
      listen: async () => () => undefined,
      emit: async () => undefined,
    };
    await openUrl('https://example.com/login?source=desktop');
    expect(calls[0]).toEqual(['plugin:shell|open', { path: 'https://example.com/login?source=desktop' }]);
    expect(await currentDeepLinks()).toEqual(['tallyfern://auth?token=a']);
    answers['plugin:deep-link|get_current'] = async () => null;
    expect(await currentDeepLinks()).toEqual([]);
    delete answers['plugin:deep-link|get_current'];
    expect(await currentDeepLinks()).toEqual([]);
    delete answers['plugin:shell|open'];
    await expect(openUrl('https://example.com')).rejects.toBe('Command plugin:shell|open not found');
  });
});
