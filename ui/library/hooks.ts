// Small hooks the library screens share: drawing a plain state module, and
// short-lived indications whose timers end with the component.
import { useEffect, useRef, useState } from 'preact/hooks';

interface Subscribable<S> {
  readonly state: S;
  subscribe(fn: (s: S) => void): () => void;
}

// The module's current state, redrawn on each change.
export function useModelState<S>(model: Subscribable<S>): S {
  const [state, setState] = useState<S>(model.state);
  useEffect(() => {
    setState(model.state);
    return model.subscribe(setState);
  }, [model]);
  return state;
}

// A value that falls back to null `ms` after it was set.
export function useFlash<T>(): [T | null, (value: T, ms: number) => void] {
  const [value, setValue] = useState<T | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );
  const show = (v: T, ms: number) => {
    if (timer.current !== null) clearTimeout(timer.current);
    setValue(v);
    timer.current = setTimeout(() => {
      timer.current = null;
      setValue(null);
    }, ms);
  };
  return [value, show];
}

// A function that keeps its identity for the component's life and always
// calls the latest `fn`: a memoized child given it is not drawn again just
// because its parent was.
export function useStable<A extends unknown[], R>(fn: (...args: A) => R): (...args: A) => R {
  const latest = useRef(fn);
  latest.current = fn;
  return useRef((...args: A) => latest.current(...args)).current;
}

// False once the component has gone, for answers that arrive late.
export function useAlive(): { readonly current: boolean } {
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  return alive;
}
