import { defaultCardOrder } from './defaults';
import type { CardId, Settings } from './types';

const cardIds: ReadonlySet<unknown> = new Set(defaultCardOrder);

function isCardId(id: unknown): id is CardId {
  return cardIds.has(id);
}

// Always the seven card ids: the known ones of order first, without repeats.
export function normaliseRailOrder(order: unknown): CardId[] {
  const result: CardId[] = [];
  const seen = new Set<CardId>();
  const add = (id: unknown) => {
    if (isCardId(id) && !seen.has(id)) {
      seen.add(id);
      result.push(id);
    }
  };
  if (Array.isArray(order)) (order as unknown[]).forEach(add);
  defaultCardOrder.forEach(add);
  return result;
}

export function moveCard<T>(order: readonly T[], card: T, by: number): T[] {
  const result = [...order];
  const from = result.indexOf(card);
  const to = from + by;
  if (from < 0 || !Number.isInteger(to) || to < 0 || to >= result.length) return result;
  [result[from], result[to]] = [result[to], result[from]];
  return result;
}

export function setCompact(compactCards: unknown, card: unknown, compact: unknown): CardId[] {
  const held = new Set<unknown>(Array.isArray(compactCards) ? compactCards : []);
  return defaultCardOrder.filter((id) => (id === card ? Boolean(compact) : held.has(id)));
}

// shown: {usage, agents}, whether the two Claude cards have something to show.
export interface Shown {
  usage?: unknown;
  agents?: unknown;
}

export function visibleCards(
  settings: Pick<Settings, 'weather' | 'nowPlaying' | 'rates' | 'upNext' | 'system'> & { railOrder: unknown },
  shown: Shown | null | undefined,
): CardId[] {
  const on: Record<CardId, unknown> = {
    weather: settings.weather,
    usage: shown?.usage,
    agents: shown?.agents,
    playing: settings.nowPlaying,
    rates: settings.rates,
    upnext: settings.upNext,
    system: settings.system,
  };
  return normaliseRailOrder(settings.railOrder).filter((id) => Boolean(on[id]));
}

export function moveItem<T>(list: readonly T[], from: number, to: number): T[] {
  const result = [...list];
  if (!Number.isInteger(from) || from < 0 || from >= result.length) return result;
  const [item] = result.splice(from, 1);
  result.splice(to, 0, item);
  return result;
}

// Puts a new order of the visible cards back into the full order; hidden
// cards keep their places.
export function mergeVisibleOrder<T>(full: readonly T[], before: readonly T[], after: readonly T[]): T[] {
  const copy = [...full];
  const inFull = new Set(full);
  const members = new Set(before.filter((id) => inFull.has(id)));
  const afterSet = new Set(after);
  const sameMembers = afterSet.size === after.length
    && after.length === members.size
    && after.every((id) => members.has(id));
  const slots = full.filter((id) => members.has(id)).length;
  if (!sameMembers || slots !== after.length) return copy;
  let next = 0;
  return full.map((id) => (members.has(id) ? after[next++] : id));
}

export function slotIndex(middles: readonly number[], y: number): number {
  return middles.filter((middle) => middle < y).length;
}

export function slotShift(index: number, from: number, to: number, size: number): number {
  if (from < to && from < index && index <= to) return -size;
  if (to < from && to <= index && index < from) return size;
  return 0;
}
