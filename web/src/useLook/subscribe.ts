import { invoke, listen, type Unlisten } from './bridge';
import type { Command, EventName } from './wire';

function unsubscribe(unlisten: Unlisten) {
  try {
    Promise.resolve(unlisten()).catch((error) => console.error('Ending a subscription failed:', error));
  } catch (error) {
    console.error('Ending a subscription failed:', error);
  }
}

// Subscribes to event first and only then asks getter, so that a push is never
// lost between the two; an answer that arrives after a push is stale and dropped.
// Answers the disposer at once.
export function subscribeThenGet(
  event: EventName,
  getter: Command | null | undefined,
  onValue: (value: unknown) => void,
  onError?: (error: unknown) => void,
): () => void {
  let disposed = false;
  let heard = false;
  let unlisten: Unlisten | null = null;
  const fail = (error: unknown) => {
    if (!disposed && onError) onError(error);
  };

  let subscribed: Promise<Unlisten>;
  try {
    subscribed = Promise.resolve(
      listen(event, (payload) => {
        heard = true;
        if (!disposed) onValue(payload);
      }),
    );
  } catch (error) {
    subscribed = Promise.reject(error);
  }

  subscribed.then((off) => {
    if (disposed) {
      unsubscribe(off);
      return;
    }
    unlisten = off;
    if (getter == null) return;
    let answer: Promise<unknown>;
    try {
      answer = Promise.resolve(invoke(getter));
    } catch (error) {
      answer = Promise.reject(error);
    }
    answer.then((value) => {
      if (!disposed && !heard) onValue(value);
    }, fail);
  }, fail);

  return () => {
    if (disposed) return;
    disposed = true;
    if (unlisten) {
      const off = unlisten;
      unlisten = null;
      unsubscribe(off);
    }
  };
}
