import { useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { watchSizes } from './watchSizes';

// Where a scrolling list stands: scrolled away from its top, and with more below what shows.
// Read after every render, on every scroll and whenever the list or one of its children changes
// size; while held (a rail drag stretches the list), the last answer on what is below stands.
// Edit mode scrolls the list as it needs; leaving it gives back the scroll the list had before.
export function useListScroll(
  ref: RefObject<HTMLElement | null>,
  held: boolean,
  editing: boolean,
): { scrolled: boolean; more: boolean } {
  const [scrolled, setScrolled] = useState(false);
  const [more, setMore] = useState(false);
  const beforeEdit = useRef(0);
  const wasEditing = useRef(editing);
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return undefined;
    if (wasEditing.current !== editing) {
      wasEditing.current = editing;
      if (!editing) element.scrollTop = beforeEdit.current;
    }
    const read = () => {
      setScrolled(element.scrollTop > 0);
      if (!editing) beforeEdit.current = element.scrollTop;
      // Scroll places can be fractions of a pixel.
      if (!held) setMore(element.scrollTop + element.clientHeight < element.scrollHeight - 1);
    };
    read();
    element.addEventListener('scroll', read);
    const stopSizes = held ? null : watchSizes([element, ...element.children], read);
    return () => {
      element.removeEventListener('scroll', read);
      stopSizes?.();
    };
  });
  return { scrolled, more };
}
