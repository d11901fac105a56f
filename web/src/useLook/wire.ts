// Every command the pages call and every event they listen for, spelled once: the core's own
// table is checked against these lists, and the rest of the pages reach the names through the
// types below.

export const COMMANDS = [
  'get_look',
  'set_settings',
  'set_editing',
  'show_settings',
  'get_usage',
  'get_agents',
  'wallpaper',
  'get_weather',
  'get_rates',
  'get_up_next',
  'get_editing',
  'set_hit_regions',
  'focus_timer',
  'reset_settings',
  'get_media',
  'media_control',
  'get_volume',
  'set_volume',
  'set_mute',
  'get_system',
  'get_network',
  'get_updates',
  'check_updates',
  'install_update',
  'find_place',
  'get_displays',
  'get_peek',
] as const;

export const EVENTS = [
  'look',
  'usage',
  'agents',
  'wallpaper',
  'weather',
  'rates',
  'up-next',
  'editing',
  'media',
  'volume',
  'system',
  'network',
  'hover',
  'updates',
  'peek',
] as const;

export type Command = (typeof COMMANDS)[number];
export type EventName = (typeof EVENTS)[number];

export interface Feed {
  readonly event: EventName;
  readonly getter: Command;
}

// Each event with the command that reads its current value.
export const FEEDS = [
  { event: 'look', getter: 'get_look' },
  { event: 'usage', getter: 'get_usage' },
  { event: 'agents', getter: 'get_agents' },
  { event: 'wallpaper', getter: 'wallpaper' },
  { event: 'weather', getter: 'get_weather' },
  { event: 'rates', getter: 'get_rates' },
  { event: 'up-next', getter: 'get_up_next' },
  { event: 'editing', getter: 'get_editing' },
  { event: 'media', getter: 'get_media' },
  { event: 'volume', getter: 'get_volume' },
  { event: 'system', getter: 'get_system' },
  { event: 'network', getter: 'get_network' },
  { event: 'updates', getter: 'get_updates' },
  { event: 'peek', getter: 'get_peek' },
] as const satisfies readonly Feed[];

export type FeedEvent = (typeof FEEDS)[number]['event'];

// The getter that answers event's current value.
export function getterOf(event: FeedEvent): Command {
  const feed = FEEDS.find((f) => f.event === event);
  if (!feed) throw new Error(`No getter answers ${event}.`);
  return feed.getter;
}
