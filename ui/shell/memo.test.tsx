import { describe, expect, it } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { memo } from './memo';

describe('memo', () => {
  let draws = 0;
  const Shown = memo(function Shown(p: { a?: string; b?: string; c?: string }) {
    draws++;
    return <span>{Object.entries(p).map(([k, v]) => `${k}=${v ?? '-'}`).join(' ')}</span>;
  });

  it.each<[string, Record<string, string | undefined>, Record<string, string | undefined>, boolean]>([
    ['the same props', { a: '1' }, { a: '1' }, false],
    ['a changed value', { a: '1' }, { a: '2' }, true],
    ['a prop that appears while another goes', { a: undefined }, { b: 'shown' }, true],
    ['a prop that goes while another appears', { a: 'gone', b: undefined }, { b: undefined, c: 'new' }, true],
    ['a prop that appears', { a: '1' }, { a: '1', b: '2' }, true],
    ['a prop that goes', { a: '1', b: '2' }, { a: '1' }, true],
  ])('%s', (_name, before, after, drawn) => {
    const root = document.createElement('div');
    act(() => render(<Shown {...before} />, root));
    draws = 0;
    act(() => render(<Shown {...after} />, root));
    expect(draws).toBe(drawn ? 1 : 0);
    if (drawn) expect(root.textContent).toBe(Object.entries(after).map(([k, v]) => `${k}=${v ?? '-'}`).join(' '));
    render(null, root);
  });
});
