export { inShell, invoke, listen } from './bridge';
export { subscribeThenGet } from './subscribe.js';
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
} from './hooks.js';
export { defaultCardOrder, defaultLook, defaultSettings, fallbackAgents, fallbackUsage } from './defaults.js';
export { computeLook, contrast, fontStacks, luminance, palettes, resolveTheme } from './look.js';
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
} from './formats.js';
export {
  anchorRatios,
  anchorZone,
  clampClock,
  deskLayout,
  layoutVars,
  pastDragThreshold,
  snap,
  snappedMove,
} from './layout.js';
export {
  mergeVisibleOrder,
  moveCard,
  moveItem,
  normaliseRailOrder,
  setCompact,
  slotIndex,
  slotShift,
  visibleCards,
} from './rail.js';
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
} from './currencies.js';
export { editReducer, finishAction, finishEdit, initialEditState, withDraft } from './edit.js';
