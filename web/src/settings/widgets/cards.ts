import { moveCard, type Agents, type CardId, type HookState, type Settings } from '../../useLook';

type CardSwitch = 'weather' | 'claudeUsage' | 'claudeAgents' | 'nowPlaying' | 'rates' | 'upNext' | 'system';

export interface CardMeta {
  // The switch row's element id.
  readonly id: string;
  readonly name: string;
  readonly field: CardSwitch & keyof Settings;
  readonly hint: string;
  readonly compactHint: string;
}

export const cardMeta: Readonly<Record<CardId, CardMeta>> = Object.freeze({
  weather: {
    id: 'weather',
    name: 'Weather',
    field: 'weather',
    hint: 'Now, high and low, and the next five hours, from Open-Meteo.',
    compactHint: 'Compact shows now, high and low on one line, without the hours.',
  },
  usage: {
    id: 'claude-usage',
    name: 'Claude usage',
    field: 'claudeUsage',
    hint: 'Session and weekly limits, with when they reset.',
    compactHint: 'Compact puts each limit on one line with a bar, instead of the rings.',
  },
  agents: {
    id: 'claude-agents',
    name: 'Claude Code sessions',
    field: 'claudeAgents',
    hint: 'Adds Mirevane’s hooks to Claude Code’s settings.json, and takes them out when turned off.',
    compactHint: 'Compact shows one line per session: its state, folder and time.',
  },
  playing: {
    id: 'now-playing',
    name: 'Now playing',
    field: 'nowPlaying',
    hint: 'Any app in Windows media controls, with volume.',
    compactHint: 'Compact shows one row: the track and its buttons, without progress or volume.',
  },
  rates: {
    id: 'rates',
    name: 'Exchange rates',
    field: 'rates',
    hint: 'Your base currency against up to three others: ECB reference rates, once a working day.',
    compactHint: 'Compact shows one line per currency, without the week’s line.',
  },
  upnext: {
    id: 'up-next',
    name: 'Up next',
    field: 'upNext',
    hint: 'The next three events from your calendar feed.',
    compactHint: 'Compact shows only the next event.',
  },
  system: {
    id: 'system',
    name: 'System',
    field: 'system',
    hint: 'CPU, RAM and GPU load, every 2 seconds.',
    compactHint: 'Compact shows the loads on one line, without bars. The network line stays.',
  },
});

const hookTexts: Readonly<Record<HookState, string>> = Object.freeze({
  installed: 'They’re installed.',
  'not-installed': 'They’re not installed.',
  error: 'Claude Code’s settings.json couldn’t be read or changed, so they may not be as this switch shows.',
});

// The sessions row's hint, with the hooks' state once the agents payload is known.
export function hooksHint(agents: Readonly<Pick<Agents, 'hooks'>> | null | undefined): string {
  const state = agents ? hookTexts[agents.hooks] : undefined;
  return state ? `${cardMeta.agents.hint} ${state}` : cardMeta.agents.hint;
}

export interface RailMove {
  readonly order: CardId[];
  // What a screen reader hears after the move.
  readonly announcement: string;
}

// Moves a card one place up (-1) or down (+1); null when it can't go that way.
export function moveOnRail(order: readonly CardId[], card: CardId, by: -1 | 1): RailMove | null {
  const next = moveCard(order, card, by);
  const position = next.indexOf(card);
  if (position < 0 || position === order.indexOf(card)) return null;
  return {
    order: next,
    announcement: `${cardMeta[card].name} is now ${position + 1} of ${next.length} on the rail.`,
  };
}
