import { defaultCardOrder } from './defaults';

const cardIds = new Set(defaultCardOrder);

// Always the seven card ids: the known ones of order first, without repeats.
export function normaliseRailOrder(order) {
  const result = [];
  const seen = new Set();
  const add = (id) => {
    if (cardIds.has(id) && !seen.has(id)) {
      seen.add(id);
      result.push(id);
    }
  };
  if (Array.isArray(order)) order.forEach(add);
  defaultCardOrder.forEach(add);
  return result;
}

export function moveCard(order, card, by) {
  const result = [...order];
  const from = result.indexOf(card);
  const to = from + by;
  if (from < 0 || !Number.isInteger(to) || to < 0 || to >= result.length) return result;
  [result[from], result[to]] = [result[to], result[from]];
  return result;
}

export function setCompact(compactCards, card, compact) {
  const held = new Set(Array.isArray(compactCards) ? compactCards : []);
  return defaultCardOrder.filter((id) => (id === card ? Boolean(compact) : held.has(id)));
}

// shown: {usage, agents}, whether the two Claude cards have something to show.
export function visibleCards(settings, shown) {
  const on = {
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

export function moveItem(list, from, to) {
  const result = [...list];
  if (!Number.isInteger(from) || from < 0 || from >= result.length) return result;
  const [item] = result.splice(from, 1);
  result.splice(to, 0, item);
  return result;
}

// Puts a new order of the visible cards back into the full order; hidden
// cards keep their places.
export function mergeVisibleOrder(full, before, after) {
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

export function slotIndex(middles, y) {
  return middles.filter((middle) => middle < y).length;
}

export function slotShift(index, from, to, size) {
  if (from < to && from < index && index <= to) return -size;
  if (to < from && to <= index && index < from) return size;
  return 0;
}
