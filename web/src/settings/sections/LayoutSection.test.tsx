import { beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { fakeBridgeEachTest, flush } from '../../useLook/testing/fakeBridge';
import { defaultSettings, type Display, type Settings } from '../../useLook';
import { LayoutSection } from './LayoutSection';

const bridge = fakeBridgeEachTest();

beforeEach(() => {
  bridge.respond('get_peek', { status: 'on' });
});

function show(patch: Partial<Settings> = {}, onEdit?: () => void) {
  const update = vi.fn();
  const settings = { ...defaultSettings, ...patch };
  const view = render(
    <LayoutSection settings={settings} systemTheme="dark" sunTheme={null} update={update} onEdit={onEdit} />,
  );
  return { update, ...view };
}

const primary: Display = {
  id: 'DISPLAY-A',
  name: 'DELL U2723QE',
  width: 3840,
  height: 2160,
  primary: true,
  position: 'primary',
  connected: true,
};
const left: Display = {
  ...primary,
  id: 'DISPLAY-B',
  name: null,
  width: 2560,
  height: 1440,
  primary: false,
  position: 'left',
};

const displaySelect = () => document.getElementById('display') as HTMLSelectElement;
const optionTexts = () => [...displaySelect().options].map((o) => o.textContent);
const displayHint = () => document.getElementById('display-hint')?.textContent;
const change = () => document.getElementById('peek-change') as HTMLButtonElement;
const clear = () => document.getElementById('peek-clear') as HTMLButtonElement;
const keys = () => document.getElementById('peek-keys')?.textContent;
const taken = 'Another app is using that shortcut: choose another.';

describe('LayoutSection: display', () => {
  it('lists the displays, the second to the left of the primary', async () => {
    const { update } = show();
    bridge.answer('get_displays', [primary, left]);
    await act(flush);
    expect(optionTexts()).toEqual([
      'Primary display',
      'DELL U2723QE · 3840 × 2160 · primary',
      'Display 2 · 2560 × 1440 · left',
    ]);
    expect(displaySelect().value).toBe('');
    fireEvent.change(displaySelect(), { target: { value: 'DISPLAY-B' } });
    expect(update).toHaveBeenLastCalledWith({ display: 'DISPLAY-B' });
  });

  it('writes null for the primary display', async () => {
    const { update } = show({ display: 'DISPLAY-B' });
    bridge.answer('get_displays', [primary, left]);
    await act(flush);
    expect(displaySelect().value).toBe('DISPLAY-B');
    fireEvent.change(displaySelect(), { target: { value: '' } });
    expect(update).toHaveBeenLastCalledWith({ display: null });
  });

  it('shows a saved display before the list and says it isn’t connected once the list lacks it', async () => {
    show({ display: 'DISPLAY-GONE' });
    expect(optionTexts()).toEqual(['Primary display', 'Saved display']);
    expect(displayHint()).toBe('The clock and rail move to this display.');
    bridge.answer('get_displays', [primary]);
    await act(flush);
    expect(optionTexts()).toEqual([
      'Primary display',
      'DELL U2723QE · 3840 × 2160 · primary',
      'Saved display · not connected',
    ]);
    expect(displaySelect().value).toBe('DISPLAY-GONE');
    expect(displayHint()).toBe('Not connected: showing on the primary display until it is.');
  });

  it('reads the list again on focus and keeps it when that fails', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    show();
    bridge.answer('get_displays', [primary, left]);
    await act(flush);
    fireEvent.focus(displaySelect());
    bridge.fail('get_displays', new Error('gone'));
    await act(flush);
    expect(optionTexts()).toHaveLength(3);
    fireEvent.focus(displaySelect());
    bridge.answer('get_displays', { not: 'a list' });
    await act(flush);
    expect(optionTexts()).toHaveLength(3);
    expect(log).toHaveBeenCalledTimes(2);
    fireEvent.focus(displaySelect());
    bridge.answer('get_displays', [primary]);
    await act(flush);
    expect(optionTexts()).toHaveLength(2);
    expect(bridge.commands().filter((c) => c === 'get_displays')).toHaveLength(4);
  });

  it('keeps display names as text', async () => {
    const name = '<b id="injected">Evil</b>';
    show();
    bridge.answer('get_displays', [{ ...primary, name }]);
    await act(flush);
    expect(optionTexts()[1]).toBe(`${name} · 3840 × 2160 · primary`);
    expect(document.getElementById('injected')).toBeNull();
  });
});

describe('LayoutSection: peek shortcut', () => {
  const press = (init: KeyboardEventInit) => fireEvent.keyDown(change(), init);

  it('shows the stored shortcut as key caps, and Off when empty', async () => {
    show({ peekHotkey: 'Ctrl+Alt+\u0060' });
    await act(flush);
    expect([...document.querySelectorAll('#peek-keys kbd')].map((k) => k.textContent)).toEqual(['Ctrl', 'Alt', '`']);
    cleanup();
    show({ peekHotkey: '' });
    await act(flush);
    expect(keys()).toBe('Off');
  });

  it('records Ctrl+Shift+P, ignoring Shift+P and Ctrl+Tab on the way', async () => {
    const { update } = show();
    await act(flush);
    fireEvent.click(change());
    expect(keys()).toBe('Press the new shortcut, or Esc to cancel.');
    expect(change().textContent).toBe('Cancel');
    press({ key: 'P', code: 'KeyP', shiftKey: true });
    press({ key: 'Tab', code: 'Tab', ctrlKey: true });
    press({ key: 'Control', code: 'ControlLeft', ctrlKey: true });
    expect(update).not.toHaveBeenCalled();
    expect(change().textContent).toBe('Cancel');
    press({ key: 'P', code: 'KeyP', ctrlKey: true, shiftKey: true });
    expect(update).toHaveBeenCalledWith({ peekHotkey: 'Ctrl+Shift+P' });
    expect(change().textContent).toBe('Change');
  });

  it('records Alt+F13 and Ctrl+Space', async () => {
    const { update } = show();
    await act(flush);
    fireEvent.click(change());
    press({ key: 'F13', code: 'F13', altKey: true });
    fireEvent.click(change());
    press({ key: ' ', code: 'Space', ctrlKey: true });
    expect(update.mock.calls).toEqual([[{ peekHotkey: 'Alt+F13' }], [{ peekHotkey: 'Ctrl+Space' }]]);
  });

  it('stops on Esc, on Cancel and on leaving the button, writing nothing', async () => {
    const { update } = show();
    await act(flush);
    fireEvent.click(change());
    expect(press({ key: 'Escape', code: 'Escape' })).toBe(false); // default prevented
    expect(change().textContent).toBe('Change');
    fireEvent.click(change());
    fireEvent.click(change());
    expect(change().textContent).toBe('Change');
    fireEvent.click(change());
    fireEvent.blur(change());
    expect(change().textContent).toBe('Change');
    expect(update).not.toHaveBeenCalled();
  });

  it('lets Tab through while recording and catches every other key', async () => {
    show();
    await act(flush);
    fireEvent.click(change());
    expect(press({ key: 'Tab', code: 'Tab' })).toBe(true);
    expect(press({ key: 'a', code: 'KeyA' })).toBe(false);
  });

  it('leaves keys alone while not recording', async () => {
    const { update } = show();
    await act(flush);
    expect(press({ key: 'P', code: 'KeyP', ctrlKey: true })).toBe(true);
    expect(update).not.toHaveBeenCalled();
  });

  it('clears to off, and can’t clear what is already off', async () => {
    const { update } = show({ peekHotkey: 'Alt+F12' });
    await act(flush);
    expect(clear().disabled).toBe(false);
    fireEvent.click(clear());
    expect(update).toHaveBeenCalledWith({ peekHotkey: '' });
    cleanup();
    show({ peekHotkey: '' });
    await act(flush);
    expect(clear().disabled).toBe(true);
  });

  it('says the shortcut is taken only while one is set', async () => {
    show({ peekHotkey: 'Alt+F12' });
    await act(flush);
    expect(screen.queryByText(taken)).toBeNull();
    act(() => bridge.emit('peek', { status: 'taken' }));
    expect(screen.getByText(taken)).toBeTruthy();
    cleanup();
    show({ peekHotkey: '' });
    await act(flush);
    act(() => bridge.emit('peek', { status: 'taken' }));
    expect(screen.queryByText(taken)).toBeNull();
  });
});

describe('LayoutSection: the rest', () => {
  it('starts editing on the desktop through set_editing', async () => {
    bridge.respond('set_editing', true);
    show();
    fireEvent.click(document.getElementById('edit-desktop') as HTMLElement);
    await act(flush);
    expect(bridge.calls.find((c) => c.command === 'set_editing')?.args).toEqual({ on: true });
  });

  it('explains the margin only while the clock was placed by hand', () => {
    const hint = /The clock has been placed by hand/;
    show({ clockAt: null });
    expect(screen.queryByText(hint)).toBeNull();
    cleanup();
    show({ clockAt: { x: 40, y: 96 } });
    expect(screen.getByText(hint)).toBeTruthy();
  });

  it('writes the anchor card chosen', () => {
    const { update } = show({ anchor: 'edges' });
    expect((document.getElementById('anchor-edges') as HTMLInputElement).checked).toBe(true);
    fireEvent.click(document.getElementById('anchor-centre-21') as HTMLElement);
    expect(update).toHaveBeenCalledWith({ anchor: 'centre-21' });
  });
});
