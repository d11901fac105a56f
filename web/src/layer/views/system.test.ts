import { describe, expect, it } from 'vitest';
import type { NetworkStatus, Stats } from '../../useLook';
import { someSettings } from '../../useLook/testing/records';
import { systemView } from './system';

const stats: Stats = { cpu: 12.4, ram: 49.6, ramUsedGb: 7.93, ramTotalGb: 16, gpu: 85 };
const on = someSettings({ systemNetwork: true });

describe('systemView loads', () => {
  it('shows placeholders without a payload', () => {
    const view = systemView(null, null, on);
    expect(view.loading).toBe(true);
    expect(view.loads.map((l) => [l.label, l.text, l.line])).toEqual([
      ['CPU', '–', 'Processor'],
      ['RAM', '–', ''],
      ['GPU', '–', 'Graphics'],
    ]);
  });

  it('rounds and tones each load, and writes the memory in gigabytes', () => {
    expect(systemView(stats, null, on).loads.map((l) => [l.label, l.text, l.line, l.tone])).toEqual([
      ['CPU', '12%', 'Processor', 'ink'],
      ['RAM', '50%', '7.9/16 GB', 'ink'],
      ['GPU', '85%', 'Graphics', 'warn'],
    ]);
  });

  it.each([
    ['no graphics', { gpu: null }, ['CPU', 'RAM'], ['12%', '50%']],
    ['loads that are not numbers', { cpu: Number.NaN, ram: 'x' as unknown as number }, ['CPU', 'RAM', 'GPU'], ['0%', '0%', '85%']],
    ['loads out of range', { cpu: -4, ram: 140 }, ['CPU', 'RAM', 'GPU'], ['0%', '100%', '85%']],
  ])('%s', (_name, patch, labels, texts) => {
    const view = systemView({ ...stats, ...patch }, null, on);
    expect(view.loads.map((l) => l.label)).toEqual(labels);
    expect(view.loads.map((l) => l.text)).toEqual(texts);
  });

  it.each([
    [7.93, 15.5, '7.9/15.5 GB'],
    [0, 0, '0.0/0 GB'],
    [Number.NaN, 32.04, '0.0/32 GB'],
  ])('memory %s of %s', (used, total, line) => {
    expect(systemView({ ...stats, ramUsedGb: used, ramTotalGb: total }, null, on).loads[1].line).toBe(line);
  });
});

describe('systemView network line', () => {
  const net = (patch: Partial<NetworkStatus>): NetworkStatus => ({ online: true, latencyMs: null, vpn: false, ...patch });
  it.each([
    ['offline', net({ online: false, latencyMs: 20 }), 'Offline', 'crit', 'Network: offline'],
    ['online only', net({}), 'Online', 'ink', 'Network: online'],
    ['99 ms', net({ latencyMs: 99 }), 'Online · 99 ms', 'ink', 'Network: online, 99 milliseconds'],
    ['100 ms', net({ latencyMs: 100 }), 'Online · 100 ms', 'warn', 'Network: online, 100 milliseconds'],
    ['300 ms', net({ latencyMs: 300 }), 'Online · 300 ms', 'warn', 'Network: online, 300 milliseconds'],
    ['301 ms', net({ latencyMs: 301, vpn: true }), 'Online · 301 ms · VPN', 'crit', 'Network: online, 301 milliseconds, VPN on'],
    ['1 ms', net({ latencyMs: 0.6 }), 'Online · 1 ms', 'ink', 'Network: online, 1 millisecond'],
    ['negative', net({ latencyMs: -5 }), 'Online · 0 ms', 'ink', 'Network: online, 0 milliseconds'],
    ['not a number', net({ latencyMs: Number.NaN }), 'Online', 'ink', 'Network: online'],
  ])('%s', (_name, network, text, tone, label) => {
    expect(systemView(stats, network, on).network).toEqual({ text, tone, label });
  });

  it('is left out when switched off or missing', () => {
    expect(systemView(stats, net({}), someSettings({ systemNetwork: false })).network).toBeNull();
    expect(systemView(stats, null, on).network).toBeNull();
  });
});
