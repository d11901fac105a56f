import { useCallback, useEffect, useMemo, useState, useSyncExternalStore } from 'react';
import { defaultLook, getterOf, inShell, invoke, subscribeThenGet } from '../useLook';
import type { Look, Settings } from '../useLook';
import { initialStoreState, recordFor, resetRecord, storeReducer, type SettingsStoreState, type StoreAction } from './store';

export interface SettingsStore {
  readonly state: SettingsStoreState;
  readonly update: (patch: Partial<Settings>) => void;
  readonly reset: () => void;
  readonly retry: () => void;
}

// The state lives outside React so that a send reads the state it follows at once, even
// when several changes come in one frame (a slider drag).
function createStore() {
  let state = initialStoreState;
  let seq = 0;
  const listeners = new Set<() => void>();
  const dispatch = (action: StoreAction) => {
    state = storeReducer(state, action);
    listeners.forEach((listener) => listener());
  };

  const send = (record: Settings, patch: Partial<Settings>, reset: boolean) => {
    seq += 1;
    const mine = seq;
    dispatch({ type: 'sent', seq: mine, record, patch, reset });
    if (!inShell()) {
      dispatch({
        type: 'answered',
        seq: mine,
        look: { settings: record, systemTheme: state.systemTheme, sunTheme: state.sunTheme },
      });
      return;
    }
    const call = reset ? invoke('reset_settings') : invoke('set_settings', { settings: record });
    call.then(
      (look) => dispatch({ type: 'answered', seq: mine, look: look as Look }),
      (error: unknown) => {
        // Never the record: it holds the calendar address.
        console.error(reset ? 'Resetting the settings failed:' : 'Saving the settings failed:', String(error));
        dispatch({ type: 'rejected', seq: mine });
      },
    );
  };

  return {
    getState: () => state,
    subscribe(listener: () => void) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    dispatch,
    update: (patch: Partial<Settings>) => send(recordFor(state, patch), patch, false),
    reset: () => send(resetRecord(state), {}, true),
  };
}

export function useSettingsStore(): SettingsStore {
  const [store] = useState(createStore);
  const state = useSyncExternalStore(store.subscribe, store.getState);
  const [attempt, setAttempt] = useState(0);

  useEffect(() => {
    if (!inShell()) {
      store.dispatch({ type: 'heard', look: defaultLook });
      return undefined;
    }
    return subscribeThenGet(
      'look',
      getterOf('look'),
      (look) => store.dispatch({ type: 'heard', look: look as Look }),
      (error) => {
        console.error('Reading the settings failed:', String(error));
        store.dispatch({ type: 'load-failed' });
      },
    );
  }, [store, attempt]);

  const retry = useCallback(() => {
    store.dispatch({ type: 'retry' });
    setAttempt((n) => n + 1);
  }, [store]);

  return useMemo(() => ({ state, update: store.update, reset: store.reset, retry }), [state, store, retry]);
}
