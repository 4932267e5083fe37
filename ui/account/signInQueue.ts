// Runs sign-in operations one after another in arrival order; a failed
// operation does not stop the ones queued behind it.
export interface SignInQueue {
  run<T>(operation: () => Promise<T>): Promise<T>;
}

export function createSignInQueue(): SignInQueue {
  let tail: Promise<unknown> = Promise.resolve();
  return {
    run<T>(operation: () => Promise<T>): Promise<T> {
      const result = tail.then(operation, operation);
      tail = result.catch(() => undefined);
      return result;
    },
  };
}
