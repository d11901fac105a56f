import { useLayoutEffect, useState, type RefObject } from 'react';

// Whether the element's content is taller than the element: read after every render and whenever
// the element or one of its children changes size. While held (a rail drag shifts the slots),
// the last answer stands.
export function useOverflow(ref: RefObject<HTMLElement | null>, held: boolean): boolean {
  const [overflows, setOverflows] = useState(false);
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element || held) return undefined;
    const check = () => setOverflows(element.scrollHeight > element.clientHeight);
    check();
    if (typeof ResizeObserver !== 'function') return undefined;
    const sizes = new ResizeObserver(check);
    sizes.observe(element);
    for (const child of element.children) sizes.observe(child);
    return () => sizes.disconnect();
  });
  return overflows;
}
