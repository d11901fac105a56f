import type { NetworkStatus, Settings, Stats } from '../../useLook';
import { clampPercent, finite, type Tone } from './common';

export interface LoadView {
  key: 'cpu' | 'ram' | 'gpu';
  label: string;
  used: number | null; // null for a placeholder
  text: string;
  line: string;
  tone: 'ink' | 'warn';
}

export interface NetworkView {
  text: string;
  tone: Tone;
  label: string; // for assistive technology
}

export interface SystemView {
  loading: boolean;
  loads: LoadView[];
  network: NetworkView | null;
}

const WARN_FROM = 85;

function load(key: LoadView['key'], label: string, value: unknown, line: string): LoadView {
  const used = clampPercent(value);
  return { key, label, used, text: `${used}%`, line, tone: used >= WARN_FROM ? 'warn' : 'ink' };
}

function gigabytes(value: unknown): number {
  return finite(value) ? value : 0;
}

function networkView(network: NetworkStatus): NetworkView {
  if (!network.online) return { text: 'Offline', tone: 'crit', label: 'Network: offline' };
  const latency = finite(network.latencyMs) ? Math.max(0, Math.round(network.latencyMs)) : null;
  const shown = ['Online'];
  const spoken = ['online'];
  if (latency !== null) {
    shown.push(`${latency} ms`);
    spoken.push(`${latency} ${latency === 1 ? 'millisecond' : 'milliseconds'}`);
  }
  if (network.vpn === true) {
    shown.push('VPN');
    spoken.push('VPN on');
  }
  const tone: Tone = latency === null || latency < 100 ? 'ink' : latency <= 300 ? 'warn' : 'crit';
  return { text: shown.join(' · '), tone, label: `Network: ${spoken.join(', ')}` };
}

export function systemView(
  stats: Stats | null | undefined,
  network: NetworkStatus | null | undefined,
  settings: Pick<Settings, 'systemNetwork'>,
): SystemView {
  const net = settings.systemNetwork && network ? networkView(network) : null;
  if (!stats) {
    const placeholder = (key: LoadView['key'], label: string, line: string): LoadView => ({
      key,
      label,
      used: null,
      text: '–',
      line,
      tone: 'ink',
    });
    return {
      loading: true,
      loads: [placeholder('cpu', 'CPU', 'Processor'), placeholder('ram', 'RAM', ''), placeholder('gpu', 'GPU', 'Graphics')],
      network: net,
    };
  }
  const total = gigabytes(stats.ramTotalGb).toFixed(1).replace(/\.0$/, '');
  const loads = [
    load('cpu', 'CPU', stats.cpu, 'Processor'),
    load('ram', 'RAM', stats.ram, `${gigabytes(stats.ramUsedGb).toFixed(1)}/${total} GB`),
  ];
  if (stats.gpu !== null && stats.gpu !== undefined) loads.push(load('gpu', 'GPU', stats.gpu, 'Graphics'));
  return { loading: false, loads, network: net };
}
