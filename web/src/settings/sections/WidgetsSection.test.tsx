import { beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render } from '@testing-library/react';
import { useState } from 'react';
import { defaultSettings, type Settings } from '../../useLook';
import { fakeBridgeEachTest, flush } from '../../useLook/testing/fakeBridge';
import { AmountField } from '../widgets/AmountField';
import { WidgetsSection } from './WidgetsSection';
import { somePlace as place } from '../widgets/testPlaces';

const bridge = fakeBridgeEachTest();
let patches: Partial<Settings>[];

beforeEach(() => {
  bridge.respond('get_agents', { enabled: false, hooks: 'installed', listening: false, sessions: [] });
  patches = [];
});

// Shows each change at once, as the page's store does.
function Harness({ initial }: { readonly initial: Settings }) {
  const [settings, setSettings] = useState(initial);
  const update = (patch: Partial<Settings>) => {
    patches.push(patch);
    setSettings((current) => ({ ...current, ...patch }));
  };
  return <WidgetsSection settings={settings} systemTheme="dark" sunTheme={null} update={update} />;
}

async function show(patch: Partial<Settings> = {}) {
  const view = render(<Harness initial={{ ...defaultSettings, ...patch }} />);
  await act(flush);
  return view;
}

const one = (selector: string) => {
  const element = document.querySelector<HTMLElement>(selector);
  if (!element) throw new Error(`Nothing matches ${selector}`);
  return element;
};

const byId = <T extends HTMLElement = HTMLElement>(id: string) => {
  const element = document.getElementById(id);
  if (!element) throw new Error(`No element #${id}`);
  return element as T;
};

describe('the rail list', () => {
  it('moves Weather down from the top, announces it and keeps the focus on the pressed button', async () => {
    await show();
    const up = byId('move-weather-up');
    expect(up.getAttribute('aria-disabled')).toBe('true');
    fireEvent.click(up);
    expect(patches).toEqual([]);
    expect(byId('move-system-down').getAttribute('aria-disabled')).toBe('true');

    const down = byId('move-weather-down');
    down.focus();
    fireEvent.click(down);
    expect(patches).toEqual([{ railOrder: ['usage', 'weather', 'agents', 'playing', 'rates', 'upnext', 'system'] }]);
    expect(one('.rail-list + [role="status"]').textContent).toBe('Weather is now 2 of 7 on the rail.');
    expect(document.activeElement?.id).toBe('move-weather-down');
    const rows = [...document.querySelectorAll<HTMLElement>('.rail-row')].map((row) => row.dataset.card);
    expect(rows.slice(0, 2)).toEqual(['usage', 'weather']);
    expect(byId('move-weather-up').getAttribute('aria-disabled')).toBe('false');
  });

  it('keeps switched-off cards in their places when others move', async () => {
    await show({ railOrder: ['weather', 'rates', 'usage'], rates: false });
    fireEvent.click(byId('move-usage-up'));
    expect(patches.at(-1)).toEqual({ railOrder: ['weather', 'usage', 'rates', 'agents', 'playing', 'upnext', 'system'] });
  });

  it('writes each card’s switch and size', async () => {
    await show();
    fireEvent.click(byId('now-playing'));
    fireEvent.click(byId('compact-weather'));
    fireEvent.click(byId('compact-usage'));
    expect(patches).toEqual([
      { nowPlaying: !defaultSettings.nowPlaying },
      { compactCards: ['weather', 'usage'] },
      { compactCards: ['weather'] },
    ]);
    expect(byId('compact-weather').getAttribute('aria-label')).toBe('Weather size: Compact');
    expect(byId('compact-weather').getAttribute('aria-pressed')).toBe('true');
  });

  it('tells the hooks’ state under the sessions switch and shows the network switch only with System', async () => {
    await show({ system: false });
    expect(byId('claude-agents-hint').textContent).toBe(
      'Adds Mirevane’s hooks to Claude Code’s settings.json, and takes them out when turned off. They’re installed.',
    );
    expect(document.getElementById('system-network')).toBeNull();
    fireEvent.click(byId('system'));
    fireEvent.click(byId('system-network'));
    expect(patches).toEqual([{ system: true }, { systemNetwork: !defaultSettings.systemNetwork }]);
  });
});

describe('the second zone', () => {
  it('clears the name with a new zone and saves a name of spaces as empty', async () => {
    await show({ secondZone: 'Asia/Tokyo', secondZoneLabel: 'Team' });
    const name = byId<HTMLInputElement>('second-zone-label');
    expect(name.placeholder).toBe('Tokyo');
    fireEvent.change(name, { target: { value: '   ' } });
    fireEvent.blur(name);
    expect(patches).toEqual([{ secondZoneLabel: '' }]);
    expect(name.value).toBe('');

    fireEvent.change(name, { target: { value: '  Osaka office ' } });
    fireEvent.keyDown(name, { key: 'Enter' });
    expect(patches.at(-1)).toEqual({ secondZoneLabel: 'Osaka office' });
    fireEvent.change(name, { target: { value: 'Oops' } });
    fireEvent.keyDown(name, { key: 'Escape' });
    expect(name.value).toBe('Osaka office');

    fireEvent.change(byId('second-zone'), { target: { value: 'America/New_York' } });
    expect(patches.at(-1)).toEqual({ secondZone: 'America/New_York', secondZoneLabel: '' });
    expect(byId<HTMLInputElement>('second-zone-label').value).toBe('');
    expect(byId('second-zone').querySelector('option[value="America/New_York"]')?.textContent).toBe('America/New York');

    fireEvent.change(byId('second-zone'), { target: { value: '' } });
    expect(document.getElementById('second-zone-label')).toBeNull();
  });
});

describe('the currencies', () => {
  it('swaps a quote chosen as the base with the old base', async () => {
    await show({ ratesBase: 'GBP', ratesQuotes: ['ZAR', 'USD', 'EUR'] });
    fireEvent.change(byId('rates-base'), { target: { value: 'USD' } });
    expect(patches).toEqual([{ ratesBase: 'USD', ratesQuotes: ['ZAR', 'GBP', 'EUR'] }]);
    expect(byId<HTMLSelectElement>('rates-quote-1').value).toBe('GBP');
  });

  it('opens the slots one at a time and empties one with None', async () => {
    await show({ ratesBase: 'GBP', ratesQuotes: ['USD'] });
    expect([0, 1, 2].map((slot) => byId<HTMLSelectElement>(`rates-quote-${slot}`).disabled)).toEqual([false, false, true]);
    fireEvent.change(byId('rates-quote-1'), { target: { value: 'JPY' } });
    fireEvent.change(byId('rates-quote-0'), { target: { value: '' } });
    expect(patches).toEqual([{ ratesQuotes: ['USD', 'JPY'] }, { ratesQuotes: ['JPY'] }]);
  });

  it('writes only a valid amount, shown as the page spells it', async () => {
    await show({ ratesAmount: 1 });
    const amount = byId<HTMLInputElement>('rates-amount');
    fireEvent.change(amount, { target: { value: '1,00' } });
    expect(amount.getAttribute('aria-invalid')).toBe('true');
    expect(byId('rates-amount-error').textContent).toBe('Use digits, with a point for decimals: 1,000.50');
    fireEvent.blur(amount);
    expect(patches).toEqual([]);
    fireEvent.change(amount, { target: { value: ' 1,000.5 ' } });
    fireEvent.blur(amount);
    expect(patches).toEqual([{ ratesAmount: 1000.5 }]);
    expect(amount.value).toBe('1000.50');
    expect(byId('rates-amount-error').textContent).toBe('');
    fireEvent.change(amount, { target: { value: '' } });
    fireEvent.keyDown(amount, { key: 'Escape' });
    expect(amount.value).toBe('1000.50');
  });

  it('drops the text being typed when the saved amount changes elsewhere', () => {
    const onSave = vi.fn();
    const { rerender } = render(<AmountField amount={1} onSave={onSave} />);
    const amount = byId<HTMLInputElement>('rates-amount');
    fireEvent.change(amount, { target: { value: 'abc' } });
    rerender(<AmountField amount={2.5} onSave={onSave} />);
    expect(amount.value).toBe('2.50');
    expect(amount.getAttribute('aria-invalid')).toBe('false');
    fireEvent.blur(amount);
    expect(onSave).not.toHaveBeenCalled();
  });
});

describe('the calendar feed', () => {
  const secret = 'https://calendar.example.com/ical/me%40example.com/private-5ec4e7/basic.ics';

  it('masks the address until Show and never writes it to the console', async () => {
    const spies = (['log', 'info', 'warn', 'error', 'debug'] as const).map((method) =>
      vi.spyOn(console, method).mockImplementation(() => undefined),
    );
    await show({ icsUrl: secret });
    const input = byId<HTMLInputElement>('ics-url');
    expect(input.type).toBe('password');
    expect(one('.feed-state').textContent).toBe('Set');
    const reveal = one('.feed-reveal');
    expect(reveal.getAttribute('aria-label')).toBe('Show address');
    fireEvent.click(reveal);
    expect(input.type).toBe('text');
    expect(reveal.textContent).toBe('Hide');
    expect(reveal.getAttribute('aria-label')).toBe('Hide address');

    fireEvent.change(input, { target: { value: 'ftp://example.com/x.ics' } });
    expect(byId('ics-url-error').textContent).toBe('Use an https:// or webcal:// address.');
    fireEvent.blur(input);
    expect(patches).toEqual([]);
    fireEvent.keyDown(input, { key: 'Escape' });
    expect(input.value).toBe(secret);
    expect(input.getAttribute('aria-invalid')).toBe('false');

    fireEvent.change(input, { target: { value: `  ${secret}?x=1 ` } });
    fireEvent.keyDown(input, { key: 'Enter' });
    fireEvent.change(input, { target: { value: '' } });
    fireEvent.blur(input);
    expect(patches).toEqual([{ icsUrl: `${secret}?x=1` }, { icsUrl: '' }]);
    expect(one('.feed-state').textContent).toBe('Not set');
    for (const spy of spies) {
      expect(JSON.stringify(spy.mock.calls)).not.toContain('private-5ec4e7');
    }
  });
});

describe('the weather place', () => {
  const findCalls = () => bridge.calls.filter((c) => c.command === 'find_place').map((c) => c.args);

  async function type(input: HTMLElement, value: string, ms = 0) {
    fireEvent.change(input, { target: { value } });
    await act(async () => {
      vi.advanceTimersByTime(ms);
      await flush();
    });
  }

  it('searches once for what was typed quickly and picks from at most five places', async () => {
    vi.useFakeTimers();
    await show({ weatherPlace: null });
    const input = byId('place-search');
    input.focus();
    await type(input, 'L', 50);
    await type(input, 'Lo', 50);
    await type(input, 'Lon', 399);
    expect(findCalls()).toEqual([]);
    await type(input, 'Lon', 1);
    expect(findCalls()).toEqual([{ query: 'Lon' }]);
    await type(input, 'Lon ', 1000);
    expect(findCalls()).toEqual([{ query: 'Lon' }]);

    const seven = [place('<img src=x onerror="alert(1)">'), ...Array.from({ length: 6 }, (_, i) => place(`London ${i}`))];
    await act(async () => {
      bridge.answer('find_place', seven);
      await flush();
    });
    const options = [...byId('place-results').querySelectorAll<HTMLElement>('[role="option"]')];
    expect(options).toHaveLength(5);
    expect(options[0].querySelector('b')?.textContent).toBe('<img src=x onerror="alert(1)">');
    expect(document.querySelector('.place-results img')).toBeNull();
    expect(one('.place-status').textContent).toBe('5 places found');

    fireEvent.keyDown(input, { key: 'ArrowDown' });
    fireEvent.keyDown(input, { key: 'ArrowDown' });
    expect(input.getAttribute('aria-activedescendant')).toBe(options[1].id);
    fireEvent.keyDown(input, { key: 'Enter' });
    await act(flush);
    expect(patches).toEqual([{ weatherPlace: place('London 0') }]);
    expect(one('.place-text').textContent).toBe('London 0, England, United Kingdom');
    expect(document.activeElement?.textContent).toBe('Change');
  });

  it('shows a failed search with Try again, which searches at once from the field', async () => {
    vi.useFakeTimers();
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await show({ weatherPlace: place('Leeds') });
    fireEvent.click(one('.place-change'));
    const input = byId('place-search');
    expect(document.activeElement).toBe(input);
    await type(input, 'Paris', 400);
    await act(async () => {
      bridge.fail('find_place', new Error("Couldn't reach the place search."));
      await flush();
    });
    expect(error).toHaveBeenCalled();
    expect(one('.place-status').textContent).toBe('Couldn’t search for places. Try again');
    fireEvent.click(one('.place-retry'));
    await act(flush);
    expect(findCalls()).toEqual([{ query: 'Paris' }, { query: 'Paris' }]);
    expect(document.activeElement).toBe(input);
    await act(async () => {
      bridge.answer('find_place', { results: [] });
      await flush();
    });
    expect(one('.place-status').textContent).toBe('No places found');

    const reachedPage = vi.fn();
    document.addEventListener('keydown', reachedPage);
    fireEvent.keyDown(input, { key: 'Escape' });
    expect((input as HTMLInputElement).value).toBe('');
    fireEvent.keyDown(input, { key: 'Escape' });
    document.removeEventListener('keydown', reachedPage);
    expect(reachedPage).not.toHaveBeenCalled();
    await act(flush);
    expect(document.getElementById('place-search')).toBeNull();
    expect(document.activeElement?.textContent).toBe('Change');
    expect(patches).toEqual([]);
  });
});
