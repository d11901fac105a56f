// A glass surface's box can move without a render of its own: a card above it changes size, the
// rail scrolls, a transition ends, the window changes. Every mounted surface registers here, and
// any of those re-measures them all; a surface keeps a measurement only when it changed.
const updates = new Set<() => void>();
let sizes: ResizeObserver | null = null;

function measureAll(): void {
  for (const update of updates) update();
}

function start(): void {
  window.addEventListener('resize', measureAll);
  document.addEventListener('scroll', measureAll, true);
  document.addEventListener('transitionend', measureAll, true);
  if (typeof ResizeObserver === 'function') sizes = new ResizeObserver(measureAll);
}

function stop(): void {
  window.removeEventListener('resize', measureAll);
  document.removeEventListener('scroll', measureAll, true);
  document.removeEventListener('transitionend', measureAll, true);
  sizes?.disconnect();
  sizes = null;
}

// Answers the function that stops watching.
export function watchSurface(element: Element, update: () => void): () => void {
  if (updates.size === 0) start();
  updates.add(update);
  sizes?.observe(element);
  return () => {
    sizes?.unobserve(element);
    updates.delete(update);
    if (updates.size === 0) stop();
  };
}
