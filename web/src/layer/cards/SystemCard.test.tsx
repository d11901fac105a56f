import { describe, expect, it } from 'vitest';
import { act, render } from '@testing-library/react';
import { fakeBridgeEachTest, flush } from '../../useLook/testing/fakeBridge';
import { someSettings } from '../../useLook/testing/records';
import { SystemCard } from './SystemCard';

const bridge = fakeBridgeEachTest();

async function show(compact: boolean, systemNetwork = true) {
  const rendered = render(<SystemCard settings={someSettings({ systemNetwork })} compact={compact} wallpaper={null} bare={false} />);
  await act(flush);
  return rendered;
}

const texts = (root: HTMLElement, selector: string) => [...root.querySelectorAll(selector)].map((e) => e.textContent);

describe('SystemCard', () => {
  it('is busy with three placeholders until the first reading, then follows the events', async () => {
    const { container } = await show(false);
    const card = container.querySelector('section.system-card')!;
    expect(card.getAttribute('aria-busy')).toBe('true');
    expect(texts(container, '.system-percent')).toEqual(['–', '–', '–']);
    expect(bridge.commands()).toEqual(expect.arrayContaining(['get_system', 'get_network']));

    await act(async () => bridge.emit('system', { cpu: 12, ram: 91.2, ramUsedGb: 14.6, ramTotalGb: 16, gpu: null }));
    expect(card.hasAttribute('aria-busy')).toBe(false);
    expect(texts(container, '.system-label')).toEqual(['CPU', 'RAM']);
    expect(texts(container, '.system-percent')).toEqual(['12%', '91%']);
    expect(container.querySelectorAll('.system-percent.tone-warn')).toHaveLength(1);
    expect(texts(container, '.system-load-line')).toEqual(['Processor', '14.6/16 GB']);
    expect(container.querySelector('.system-network')).toBeNull();

    await act(async () => bridge.emit('network', { online: true, latencyMs: 301, vpn: true }));
    const network = container.querySelector('.system-network')!;
    expect(network.getAttribute('role')).toBe('img');
    expect(network.getAttribute('aria-label')).toBe('Network: online, 301 milliseconds, VPN on');
    expect(network.textContent).toBe('Online · 301 ms · VPN');
    expect(network.classList.contains('net-crit')).toBe(true);

    // The card switched off and on again: back to waiting for a reading.
    await act(async () => bridge.emit('system', null));
    expect(card.getAttribute('aria-busy')).toBe('true');
  });

  it('puts every load on one line when compact, and leaves the network out when switched off', async () => {
    bridge.respond('get_system', { cpu: 3, ram: 40, ramUsedGb: 6.4, ramTotalGb: 16, gpu: 87 });
    bridge.respond('get_network', { online: false, latencyMs: null, vpn: false });
    const { container } = await show(true, false);
    expect(container.querySelector('section.system-card.compact')).not.toBeNull();
    expect(container.querySelector('.system-line')?.textContent).toBe('CPU 3%·RAM 40%·GPU 87%');
    expect(container.querySelector('.system-loads')).toBeNull();
    expect(container.querySelector('.system-network')).toBeNull();
  });
});
