// Whether elements are shown whole: not cut by any box that clips its
// content (a scrolling pane, overflow hidden) nor by the window.

// The elements matching `selector` that a box clips. Boxes inside `outer`
// (the screen, which may scroll as one) must show them as they stand; then
// each is scrolled into view within `outer` and must be whole in every
// clipping box and in the window. Answers one line per cut element.
export function cutElements(session, selector, outer) {
  return session.exec(
    `const [selector, outerSelector] = arguments;
     const outer = document.querySelector(outerSelector);
     const clips = (a) => { const s = getComputedStyle(a); return s.overflowX !== 'visible' || s.overflowY !== 'visible'; };
     const inside = (r, a) => {
       const b = a.getBoundingClientRect();
       const top = b.top + a.clientTop, left = b.left + a.clientLeft;
       return r.top >= top - 1 && r.left >= left - 1 && r.bottom <= top + a.clientHeight + 1 && r.right <= left + a.clientWidth + 1;
     };
     const name = (n) => n.className ? n.tagName.toLowerCase() + '.' + String(n.className).split(' ')[0] : n.tagName.toLowerCase();
     const cut = [];
     for (const el of document.querySelectorAll(selector)) {
       const label = name(el) + ' "' + el.textContent.trim().slice(0, 30) + '"';
       for (let a = el.parentElement; a && a !== outer; a = a.parentElement) {
         if (clips(a) && !inside(el.getBoundingClientRect(), a)) cut.push(label + ' cut by ' + name(a));
       }
       el.scrollIntoView({ block: 'nearest', inline: 'nearest' });
       const r = el.getBoundingClientRect();
       for (let a = el.parentElement; a; a = a.parentElement) {
         if (a !== document.documentElement && a !== document.body && clips(a) && !inside(r, a)) cut.push(label + ' cut by ' + name(a) + ' when scrolled into view');
       }
       if (r.top < -1 || r.left < -1 || r.bottom > innerHeight + 1 || r.right > innerWidth + 1) cut.push(label + ' out of the window');
       if (r.height < 1 || r.width < 1) cut.push(label + ' has no size');
     }
     outer?.scrollTo(0, 0);
     return cut;`,
    [selector, outer],
  );
}
