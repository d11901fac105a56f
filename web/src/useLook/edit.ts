import type { Args } from './bridge';
import type { Settings } from './types';
import type { Command } from './wire';

// The layer page's editing record: nothing reaches the settings until Done.

export interface EditState {
  editing: boolean;
  draft: Readonly<Partial<Settings>>;
  busy: boolean;
  failed: boolean;
}

export type EditAction =
  | { type: 'editing'; on: boolean }
  | { type: 'change'; patch: Partial<Settings> }
  | { type: 'finishing' }
  | { type: 'failed' };

export const initialEditState: Readonly<EditState> = Object.freeze({
  editing: false,
  draft: Object.freeze({}),
  busy: false,
  failed: false,
});

export function editReducer(state: Readonly<EditState>, action: EditAction | null | undefined): Readonly<EditState> {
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

export function withDraft(settings: Readonly<Settings>, editState: Readonly<EditState>): Readonly<Settings> {
  return editState.editing ? { ...settings, ...editState.draft } : settings;
}

// Answers whether edit mode is still on afterwards; a rejection of either
// call rejects the whole.
export async function finishEdit(
  kind: 'done' | 'cancel',
  settings: Readonly<Settings>,
  changes: Readonly<Partial<Settings>>,
  invoke: (command: Command, args: Args) => Promise<unknown>,
): Promise<boolean> {
  if (kind !== 'done' && kind !== 'cancel') throw new Error(`Unknown way to finish editing: ${kind}`);
  if (kind === 'done') await invoke('set_settings', { settings: { ...settings, ...changes } });
  const stillOn = await invoke('set_editing', { on: false });
  return stillOn === true;
}

export function finishAction(stillOn: boolean): EditAction {
  return stillOn ? { type: 'failed' } : { type: 'editing', on: false };
}
