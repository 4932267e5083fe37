// Mounting components into jsdom for the page's unit tests.
import { ComponentChild, render } from 'preact';
import { act } from 'preact/test-utils';

export interface Mounted {
  root: HTMLElement;
  text(): string;
  button(label: string | RegExp): HTMLButtonElement;
  click(label: string | RegExp): Promise<void>;
  unmount(): void;
}

export function mount(node: ComponentChild): Mounted {
  const root = document.createElement('div');
  document.body.appendChild(root);
  act(() => {
    render(node, root);
  });
  const m: Mounted = {
    root,
    text: () => root.textContent ?? '',
    button(label) {
      const all = [...root.querySelectorAll('button')];
      const found = all.find((b) =>
        typeof label === 'string' ? (b.textContent ?? '').trim() === label : label.test(b.textContent ?? ''),
      );
      if (!found) throw new Error(`no button ${label}; have: ${all.map((b) => b.textContent).join(' | ')}`);
      return found;
    },
    async click(label) {
      const b = m.button(label);
      await act(async () => {
        b.click();
      });
      await settle();
    },
    unmount() {
      act(() => render(null, root));
      root.remove();
    },
  };
  return m;
}

// Lets pending promises and the renders they cause run.
export async function settle(rounds = 5): Promise<void> {
  for (let i = 0; i < rounds; i++) {
    await act(async () => {
      await new Promise((r) => setTimeout(r, 0));
    });
  }
}
