// Calls check whenever one of the elements changes size; answers the function that stops watching.
export function watchSizes(elements: Iterable<Element>, check: () => void): () => void {
  if (typeof ResizeObserver !== 'function') return () => {};
  const sizes = new ResizeObserver(check);
  for (const element of elements) sizes.observe(element);
  return () => sizes.disconnect();
}
