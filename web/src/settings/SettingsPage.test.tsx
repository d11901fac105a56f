import { beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { fakeBridgeEachTest, flush } from '../useLook/testing/fakeBridge';
import { defaultSettings } from '../useLook';
import type { Look, Settings, Updates, Usage } from '../useLook';
import { packThumbnails } from './packThumbnails';
import { SettingsPage } from './SettingsPage';
import { sectionKey } from './useSection';

const bridge = fakeBridgeEachTest();

beforeEach(() => {
  localStorage.clear();
});

const look = (patch: Partial<Settings> = {}): Look => ({
  settings: { ...defaultSettings, ...patch },
  systemTheme: 'dark',
  sunTheme: null,
});
const updates = (patch: Partial<Updates> = {}): Updates => ({
  version: '1.4.0',
  status: 'idle',
  available: null,
  checkedAt: null,
  failed: null,
  ...patch,
});

async function open(section?: string) {
  if (section) localStorage.setItem(sectionKey, section);
  bridge.respond('get_look', look());
  bridge.respond('get_usage', null);
  bridge.respond('get_updates', updates());
  const view = render(<SettingsPage />);
  await act(flush);
  return view;
}

// Plain selectors: the full sections make role queries slow.
const heading = () => document.querySelector<HTMLElement>('h1')!;
const notice = () => document.querySelector<HTMLElement>('.footer [role="status"]')!;
const resetButton = () => document.querySelector<HTMLButtonElement>('.footer .button');
const navItem = (id: string) => document.querySelector<HTMLElement>(`[data-section="${id}"]`)!;
const busy = () => document.querySelector('main')!.getAttribute('aria-busy');
// Under a loaded machine a whole page render can take seconds.
const slow = { timeout: 20000 };

describe('SettingsPage frame', slow, () => {
  it('shows nothing of the sections while loading', async () => {
    render(<SettingsPage />);
    await act(flush);
    expect(busy()).toBe('true');
    expect(heading().textContent).toBe('Appearance');
    expect(resetButton()).toBeNull();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('lists the sections and opens Appearance by default', async () => {
    const { container } = await open();
    const nav = document.querySelector('nav')!;
    expect(nav.getAttribute('aria-label')).toBe('Settings sections');
    const items = [...nav.querySelectorAll<HTMLElement>('[data-section]')];
    expect(items.map((item) => [item.dataset.section, item.textContent])).toEqual([
      ['widgets', 'Widgets'],
      ['appearance', 'Appearance'],
      ['layout', 'Layout & behaviour'],
      ['claude', 'Claude'],
      ['about', 'About'],
    ]);
    expect(items[1].getAttribute('aria-current')).toBe('page');
    expect(busy()).toBe('false');
    expect(container.querySelector('.lede')?.textContent).toBe(
      'Every colour, edge and surface. The desktop behind this window changes as you go.',
    );
    expect(within(nav).getByText('Mirevane')).toBeTruthy();
  });

  it('opens the stored section, and Appearance for a value that names none', async () => {
    await open('about');
    expect(heading().textContent).toBe('About');
    cleanup();
    await open('bogus');
    expect(heading().textContent).toBe('Appearance');
  });

  it('a pick shows the section, remembers it and puts the focus on its heading', async () => {
    await open();
    fireEvent.click(navItem('claude'));
    expect(heading().textContent).toBe('Claude');
    expect(document.activeElement).toBe(heading());
    expect(localStorage.getItem(sectionKey)).toBe('claude');
    expect(navItem('claude').getAttribute('aria-current')).toBe('page');
    expect(navItem('appearance').getAttribute('aria-current')).toBeNull();
  });

  it('moves the focus along the navigation with the keys', async () => {
    await open('claude');
    const item = navItem;
    item('widgets').focus();
    fireEvent.keyDown(item('widgets'), { key: 'ArrowUp' });
    expect(document.activeElement).toBe(item('about'));
    fireEvent.keyDown(item('about'), { key: 'ArrowRight' });
    expect(document.activeElement).toBe(item('widgets'));
    fireEvent.keyDown(item('widgets'), { key: 'End' });
    expect(document.activeElement).toBe(item('about'));
    fireEvent.keyDown(item('about'), { key: 'Home', ctrlKey: true });
    expect(document.activeElement).toBe(item('about'));
    expect(heading().textContent).toBe('Claude');
  });

  it('says when the settings could not be loaded, and tries again', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    bridge.refuseAlways('get_look', new Error('no answer'));
    render(<SettingsPage />);
    await act(flush);
    const alert = screen.getByRole('alert');
    expect(within(alert).getByRole('heading').textContent).toBe('Couldn’t load your settings');
    expect(alert.textContent).toContain(
      'Mirevane didn’t answer, so nothing has changed: your settings are as you left them.',
    );
    expect(resetButton()).toBeNull();
    bridge.respond('get_look', look());
    fireEvent.click(within(alert).getByRole('button', { name: 'Try again' }));
    await act(flush);
    expect(screen.queryByRole('alert')).toBeNull();
    expect(resetButton()?.textContent).toBe('Reset to defaults');
  });

  it('resets, keeping Windows startup, and says so until the next change', async () => {
    bridge.respond('get_look', look({ startWithWindows: false, warnAt: 60 }));
    bridge.respond('get_usage', null);
    localStorage.setItem(sectionKey, 'claude');
    render(<SettingsPage />);
    await act(flush);
    fireEvent.click(resetButton()!);
    expect(bridge.commands().at(-1)).toBe('reset_settings');
    expect(notice().textContent).toBe('Back to the defaults.');
    bridge.answer('reset_settings', look({ startWithWindows: false }));
    await act(flush);
    expect(notice().textContent).toBe('Back to the defaults.');
    expect(notice().dataset.kind).toBe('info');
    fireEvent.click(screen.getByRole('switch', { name: 'Hide what agents are doing' }));
    expect(notice().textContent).toBe('');
  });

  it('a status line the core kept turns the switch back with its notice', async () => {
    await open('claude');
    const line = () => screen.getByRole('switch', { name: 'Read usage from Claude Code’s status line' });
    fireEvent.click(line());
    expect(line().getAttribute('aria-checked')).toBe('true');
    bridge.answer('set_settings', look({ claudeStatusLine: false }));
    await act(flush);
    expect(line().getAttribute('aria-checked')).toBe('false');
    expect(notice().textContent).toBe('Couldn’t change Claude Code’s status line, so it’s still as it was.');
    expect(notice().dataset.kind).toBe('error');
  });

  it('a refused change goes back with its notice', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await open('claude');
    fireEvent.change(screen.getByRole('slider', { name: 'Turn amber at' }), { target: { value: '90' } });
    expect((bridge.calls.at(-1)?.args.settings as Settings).warnAt).toBe(90);
    bridge.fail('set_settings', new Error('refused'));
    await act(flush);
    expect(screen.getByRole('slider', { name: 'Turn amber at' }).getAttribute('aria-valuetext')).toBe(
      `${defaultSettings.warnAt}%`,
    );
    expect(notice().textContent).toBe('That change didn’t apply, so it’s back as it was.');
  });

  it('has a distinct preview for every pack and side', () => {
    const sources = packThumbnails.flatMap((pack) => [pack.dark, pack.light]);
    expect(new Set(sources).size).toBe(10);
  });
});

describe('Claude section', slow, () => {
  const intro =
    'Claude Code sends its usage limits to Mirevane each time it draws its status line. Your own status line keeps working: Mirevane wraps it, and puts it back when this is off.';
  const hint = () => document.getElementById('claude-status-line-hint')?.textContent;

  it('names the wrapper state once the usage is known', async () => {
    bridge.respond('get_look', look());
    localStorage.setItem(sectionKey, 'claude');
    render(<SettingsPage />);
    await act(flush);
    expect(hint()).toBe(intro);
    const cases: Array<[Usage['statusLine'] | undefined, string]> = [
      ['installed', 'Mirevane’s wrapper is installed.'],
      ['not-installed', 'Mirevane’s wrapper isn’t installed.'],
      ['error', 'Mirevane couldn’t change Claude Code’s status line, so it may not be as this switch shows.'],
      [undefined, 'Mirevane’s wrapper isn’t installed.'],
    ];
    for (const [statusLine, text] of cases) {
      act(() => bridge.emit('usage', { state: 'off', statusLine }));
      expect(hint()).toBe(`${intro} ${text}`);
    }
  });
});

describe('About section', slow, () => {
  const status = () => document.querySelector('.about-status')!;

  it('shows Checking… at once, until the next payload', async () => {
    await open('about');
    expect(screen.getByText('Version 1.4.0')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Check for updates' }));
    expect(bridge.commands().at(-1)).toBe('check_updates');
    expect(status().textContent).toBe('Checking…');
    expect((screen.getByRole('button', { name: 'Checking…' }) as HTMLButtonElement).disabled).toBe(true);
    act(() => bridge.emit('updates', updates({ status: 'ready', available: '1.5.0' })));
    expect(status().textContent).toBe('Version 1.5.0 is ready');
    expect(status().getAttribute('data-status')).toBe('ready');
    fireEvent.click(screen.getByRole('button', { name: 'Restart to update' }));
    expect(bridge.commands().at(-1)).toBe('install_update');
  });

  it('a refused install says the install failed, a refused check the check', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    bridge.respond('get_look', look());
    bridge.respond('get_updates', updates({ status: 'ready', available: null }));
    localStorage.setItem(sectionKey, 'about');
    render(<SettingsPage />);
    await act(flush);
    expect(status().textContent).toBe('An update is ready');
    fireEvent.click(screen.getByRole('button', { name: 'Restart to update' }));
    bridge.fail('install_update', new Error('no file'));
    await act(flush);
    expect(status().textContent).toBe('Couldn’t install the update.');
    fireEvent.click(screen.getByRole('button', { name: 'Check for updates' }));
    bridge.fail('check_updates', new Error('offline'));
    await act(flush);
    expect(status().textContent).toBe('Couldn’t check for updates.');
    expect(status().getAttribute('data-status')).toBe('error');
  });

  it('says how long ago an up-to-date check was', async () => {
    await open('about');
    act(() => bridge.emit('updates', updates({ status: 'upToDate', checkedAt: Date.now() - 5 * 60000 - 1000 })));
    expect(status().textContent).toBe('Up to date · checked 5 m ago');
    act(() => bridge.emit('updates', updates({ status: 'upToDate', checkedAt: null })));
    expect(status().textContent).toBe('Up to date');
  });
});
