// A component drawn again only when one of its inputs changed (compared one
// by one, by identity): for the rows of lists that reload unchanged.
// preact/compat has one too, but importing compat changes how every element
// of the page is created (React's event and attribute names), so not here.
import { Component, ComponentChild } from 'preact';

export function memo<P extends object>(render: (props: P) => ComponentChild, name = render.name) {
  class Memo extends Component<P> {
    static displayName = name;
    shouldComponentUpdate(next: P): boolean {
      return !sameProps(this.props as P, next);
    }
    render(props: P): ComponentChild {
      return render(props);
    }
  }
  return Memo;
}

// The same keys on both sides (a prop that appears while another goes is a
// change, even when both read undefined), each holding the same value.
function sameProps<P extends object>(a: P, b: P): boolean {
  const keys = Object.keys(a) as Array<keyof P>;
  return keys.length === Object.keys(b).length && keys.every((k) => Object.hasOwn(b, k) && Object.is(a[k], b[k]));
}
