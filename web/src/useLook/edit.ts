// The layer page's editing record: nothing reaches the settings until Done.

export const initialEditState = Object.freeze({ editing: false, draft: Object.freeze({}), busy: false, failed: false });

// Actions: {type: 'editing', on}, {type: 'change', patch}, {type: 'finishing'}, {type: 'failed'}.
export function editReducer(state, action) {
  switch (action?.type) {
    case 'editing':
      if (!action.on) return initialEditState;
      return state.editing ? state : { ...initialEditState, editing: true };
    case 'change':
      return state.editing ? { ...state, draft: { ...state.draft, ...action.patch }, failed: false } : state;
    case 'finishing':
      return state.editing ? { ...state, busy: true, failed: false } : state;
    case 'failed':
      return state.editing ? { ...state, busy: false, failed: true } : state;
    default:
      return state;
  }
}

export function withDraft(settings, editState) {
  return editState.editing ? { ...settings, ...editState.draft } : settings;
}

// Answers whether edit mode is still on afterwards; a rejection of either
// call rejects the whole.
export async function finishEdit(kind, settings, changes, invoke) {
  if (kind !== 'done' && kind !== 'cancel') throw new Error(`Unknown way to finish editing: ${kind}`);
  if (kind === 'done') await invoke('set_settings', { settings: { ...settings, ...changes } });
  const stillOn = await invoke('set_editing', { on: false });
  return stillOn === true;
}

export function finishAction(stillOn) {
  return stillOn ? { type: 'failed' } : { type: 'editing', on: false };
}
