export { inShell, invoke, listen } from './bridge';
export { subscribeThenGet } from './subscribe';
export {
  openSettings,
  startEditing,
  untilNextHalfMinute,
  untilNextMinute,
  untilNextSecond,
  useAgents,
  useCssVars,
  useEventState,
  useLook,
  useNow,
  useUsage,
} from './hooks';
export { defaultCardOrder, defaultLook, defaultSettings, fallbackAgents, fallbackUsage } from './defaults';
export { computeLook, contrast, fontStacks, luminance, palettes, resolveTheme } from './look';
export {
  dateKey,
  formatAgo,
  formatClock,
  formatDate,
  formatDuration,
  formatShortTime,
  formatZoneTime,
  monthShort,
  weekdayShort,
  zoneLabel,
} from './formats';
export {
  anchorRatios,
  anchorZone,
  clampClock,
  deskLayout,
  layoutVars,
  pastDragThreshold,
  snap,
  snappedMove,
} from './layout';
export {
  mergeVisibleOrder,
  moveCard,
  moveItem,
  normaliseRailOrder,
  setCompact,
  slotIndex,
  slotShift,
  visibleCards,
} from './rail';
export {
  amountMessages,
  amountText,
  changeBase,
  currencies,
  currencyChoices,
  currencyLabel,
  normaliseQuotes,
  parseAmount,
  quoteOptions,
  quoteSlotEnabled,
  setQuote,
} from './currencies';
export { editReducer, finishAction, finishEdit, initialEditState, withDraft } from './edit';
export { COMMANDS, EVENTS, FEEDS, getterOf } from './wire';
export type { Command, EventName, Feed, FeedEvent } from './wire';
export type * from './types';
