import { describe, expect, it, vi } from 'vitest';
import type { Args } from './bridge';
import { editReducer, finishAction, finishEdit, initialEditState, withDraft, type EditAction, type EditState } from './edit';
import { someSettings } from './testing/records';
import type { Command } from './wire';

const editing: EditState = { ...initialEditState, editing: true };

describe('editReducer', () => {
  it.each<[string, EditState, EditAction, EditState]>([
    ['on while not editing', initialEditState, { type: 'editing', on: true }, editing],
    ['on while editing keeps the changes', { ...editing, draft: { anchor: 'centre-16' } }, { type: 'editing', on: true },
      { ...editing, draft: { anchor: 'centre-16' } }],
    ['off drops the changes', { ...editing, draft: { margin: 80 }, busy: true, failed: true }, { type: 'editing', on: false },
      initialEditState],
    ['change merges the patch and clears a failure', { ...editing, draft: { margin: 80, anchor: 'edges' }, failed: true },
      { type: 'change', patch: { anchor: 'centre-21', clockAt: null } },
      { ...editing, draft: { margin: 80, anchor: 'centre-21', clockAt: null } }],
    ['change while not editing', initialEditState, { type: 'change', patch: { margin: 80 } }, initialEditState],
    ['finishing', { ...editing, failed: true }, { type: 'finishing' }, { ...editing, busy: true }],
    ['finishing while not editing', initialEditState, { type: 'finishing' }, initialEditState],
    ['failed', { ...editing, busy: true, draft: { margin: 80 } }, { type: 'failed' },
      { ...editing, failed: true, draft: { margin: 80 } }],
    ['failed while not editing', initialEditState, { type: 'failed' }, initialEditState],
    ['unknown action', editing, { type: 'dance' } as unknown as EditAction, editing],
  ])('%s', (_name, state, action, want) => {
    expect(editReducer(state, action)).toEqual(want);
  });

  it('answers the same state when nothing applies, so React skips the render', () => {
    const state = { ...editing, draft: { margin: 80 } };
    expect(editReducer(state, { type: 'editing', on: true })).toBe(state);
    expect(editReducer(initialEditState, { type: 'change', patch: {} })).toBe(initialEditState);
  });

  it('never changes the state it was given', () => {
    const state = Object.freeze({ ...editing, draft: Object.freeze({ margin: 80 }) });
    editReducer(state, { type: 'change', patch: { margin: 96 } });
    expect(state.draft).toEqual({ margin: 80 });
  });
});

describe('withDraft', () => {
  const settings = someSettings({ margin: 72, anchor: 'edges' });
  it('puts the changes over the settings only while editing', () => {
    expect(withDraft(settings, { ...editing, draft: { margin: 96 } })).toEqual({ margin: 96, anchor: 'edges' });
    expect(withDraft(settings, { ...initialEditState, draft: { margin: 96 } })).toBe(settings);
  });
});

describe('finishEdit', () => {
  const scripted = (answers: Partial<Record<Command, unknown>>) => {
    const calls: Array<[Command, Args]> = [];
    const invoke = vi.fn(async (command: Command, args: Args) => {
      calls.push([command, args]);
      const answer = answers[command];
      if (answer instanceof Error) throw answer;
      return answer;
    });
    return { invoke, calls };
  };

  it('sends the whole record before leaving edit mode on Done', async () => {
    const { invoke, calls } = scripted({ set_settings: {}, set_editing: false });
    const stillOn = await finishEdit('done', someSettings({ margin: 72, anchor: 'edges', clock: true }), { anchor: 'centre-16' }, invoke);
    expect(stillOn).toBe(false);
    expect(calls).toEqual([
      ['set_settings', { settings: { margin: 72, anchor: 'centre-16', clock: true } }],
      ['set_editing', { on: false }],
    ]);
  });

  it('only leaves edit mode on Cancel', async () => {
    const { invoke, calls } = scripted({ set_editing: false });
    await finishEdit('cancel', someSettings({ margin: 72 }), { margin: 96 }, invoke);
    expect(calls).toEqual([['set_editing', { on: false }]]);
  });

  it.each([
    [true, true],
    [false, false],
    ['true', false],
    [null, false],
  ])('edit mode answer %j means still on: %s', async (answer, want) => {
    const { invoke } = scripted({ set_editing: answer });
    expect(await finishEdit('cancel', someSettings({}), {}, invoke)).toBe(want);
  });

  it('rejects when either call fails, and does not leave edit mode after a failed save', async () => {
    const saving = scripted({ set_settings: new Error('bad record'), set_editing: false });
    await expect(finishEdit('done', someSettings({}), {}, saving.invoke)).rejects.toThrow('bad record');
    expect(saving.calls.map(([c]) => c)).toEqual(['set_settings']);

    const leaving = scripted({ set_editing: new Error('no window') });
    await expect(finishEdit('cancel', someSettings({}), {}, leaving.invoke)).rejects.toThrow('no window');
  });

  it('turns the answer into the next action', () => {
    expect(finishAction(true)).toEqual({ type: 'failed' });
    expect(finishAction(false)).toEqual({ type: 'editing', on: false });
    const busy = { ...editing, busy: true, draft: { margin: 96 } };
    expect(editReducer(busy, finishAction(true))).toEqual({ ...editing, failed: true, draft: { margin: 96 } });
    expect(editReducer(busy, finishAction(false))).toEqual(initialEditState);
  });
});
