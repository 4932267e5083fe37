// What the fake has received and how the tests configured it.
export function createState() {
  const state = {
    received: [],
    config: {},
    reset() {
      state.received.length = 0;
      for (const k of Object.keys(state.config)) delete state.config[k];
    },
  };
  return state;
}
