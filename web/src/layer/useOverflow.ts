import { useLayoutEffect, useState, type RefObject } from 'react';
import { watchSizes } from './watchSizes';

// Whether the element's content is taller than the element, and whether it is scrolled away from
// its top: read after every render, on every scroll and whenever the element or one of its
// children changes size. While held (a rail drag shifts the slots), the last answer stands.
export function useOverflow(ref: RefObject<HTMLElement | null>, held: boolean): { overflows: boolean; scrolled: boolean } {
  const [overflows, setOverflows] = useState(false);
  const [scrolled, setScrolled] = useState(false);
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return undefined;
    const readScroll = () => setScrolled(element.scrollTop > 0);
    readScroll();
    element.addEventListener('scroll', readScroll);
    if (held) return () => element.removeEventListener('scroll', readScroll);
    const check = () => setOverflows(element.scrollHeight > element.clientHeight);
    check();
    const stopSizes = watchSizes([element, ...element.children], check);
    return () => {
      element.removeEventListener('scroll', readScroll);
      stopSizes();
    };
  });
  return { overflows, scrolled };
}
