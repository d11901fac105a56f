import { useCallback, useEffect, useReducer, useRef } from 'react';
import { editReducer, finishAction, finishEdit, getterOf, initialEditState, inShell, invoke, subscribeThenGet } from '../useLook';
import type { Settings } from '../useLook';
import type { EditState } from '../useLook/edit';

// Edit mode is switched on from outside the page; Done and Cancel switch it off.
export function useEditMode(settings: Readonly<Settings> | null): {
  edit: Readonly<EditState>;
  change: (patch: Partial<Settings>) => void;
  done: () => void;
  cancel: () => void;
} {
  const shell = inShell();
  const [edit, dispatch] = useReducer(editReducer, initialEditState);
  const latest = useRef({ edit, settings });
  useEffect(() => {
    latest.current = { edit, settings };
  });

  useEffect(() => {
    if (!shell) return undefined;
    return subscribeThenGet(
      'editing',
      getterOf('editing'),
      (on) => dispatch({ type: 'editing', on: on === true }),
      (error) => console.error('Reading edit mode failed:', error),
    );
  }, [shell]);

  const finish = useCallback((kind: 'done' | 'cancel') => {
    const { edit: state, settings: current } = latest.current;
    if (!current || !state.editing || state.busy) return;
    dispatch({ type: 'finishing' });
    finishEdit(kind, current, state.draft, invoke).then(
      (stillOn) => dispatch(finishAction(stillOn)),
      (error: unknown) => {
        console.error('Leaving edit mode failed:', error);
        dispatch({ type: 'failed' });
      },
    );
  }, []);

  const change = useCallback((patch: Partial<Settings>) => dispatch({ type: 'change', patch }), []);
  const done = useCallback(() => finish('done'), [finish]);
  const cancel = useCallback(() => finish('cancel'), [finish]);
  return { edit, change, done, cancel };
}
