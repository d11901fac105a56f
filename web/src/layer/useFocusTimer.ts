import { useCallback, useEffect, useRef, useState } from 'react';
import { inShell, invoke } from '../useLook';
import {
  focusCall,
  focusReducer,
  focusView,
  nextTickMs,
  periodMs,
  readyFocus,
  type FocusAction,
  type FocusCall,
  type FocusState,
  type FocusView,
} from './views/focus';

function tell(call: FocusCall): void {
  if (!inShell()) return;
  invoke('focus_timer', { endsInMs: call.endsInMs, minutes: call.minutes }).catch((error: unknown) =>
    console.error('Telling the core about the focus timer failed:', error),
  );
}

// The page's focus timer; the core hears only of deadlines set, moved or dropped.
export function useFocusTimer(minutes: unknown): { view: FocusView; act: (type: FocusView['button']['action'] | 'reset') => void } {
  const [state, setState] = useState<FocusState>(() => readyFocus(periodMs(minutes)));
  // The instant the view was last worked out: a tick changes it even when the state stays.
  const [at, setAt] = useState(0);
  const current = useRef(state);

  const apply = useCallback((action: FocusAction) => {
    const now = performance.now();
    const before = current.current;
    const after = focusReducer(before, action, now);
    setAt(now);
    if (after === before) return;
    current.current = after;
    setState(after);
    const call = focusCall(before, after, now);
    if (call) tell(call);
  }, []);

  // Shown: disarm whatever an earlier page left; gone (switched off or the page closing): disarm
  // again, since a closing page never unmounts.
  useEffect(() => {
    const disarm = () => tell({ endsInMs: null, minutes: current.current.roundMs / 60_000 });
    disarm();
    window.addEventListener('pagehide', disarm);
    return () => {
      window.removeEventListener('pagehide', disarm);
      disarm();
    };
  }, []);

  const lastMinutes = useRef(minutes);
  useEffect(() => {
    if (lastMinutes.current === minutes) return;
    lastMinutes.current = minutes;
    apply({ type: 'setLength', minutes });
  }, [minutes, apply]);

  useEffect(() => {
    const delay = nextTickMs(state, Math.max(at, performance.now()));
    if (delay === null) return undefined;
    const timer = setTimeout(() => apply({ type: 'tick' }), delay);
    const onVisible = () => {
      if (document.visibilityState === 'visible') {
        clearTimeout(timer);
        apply({ type: 'tick' });
      }
    };
    document.addEventListener('visibilitychange', onVisible);
    return () => {
      clearTimeout(timer);
      document.removeEventListener('visibilitychange', onVisible);
    };
  }, [state, at, apply]);

  const act = useCallback((type: FocusView['button']['action'] | 'reset') => apply({ type }), [apply]);
  return { view: focusView(state, at), act };
}
