import { useMemo, useRef, useState, type CSSProperties } from 'react';
import {
  computeLook,
  defaultSettings,
  deskLayout,
  layoutVars,
  openSettings,
  untilNextHalfMinute,
  useAgents,
  useCssVars,
  useEventState,
  useLook,
  useNow,
  useUsage,
  visibleCards,
  withDraft,
} from '../useLook';
import type { CardId, Settings, Track, Volume } from '../useLook';
import { AgentsCard } from './cards/AgentsCard';
import { NowPlayingCard } from './cards/NowPlayingCard';
import { RatesCard } from './cards/RatesCard';
import { SystemCard } from './cards/SystemCard';
import { UpNextCard } from './cards/UpNextCard';
import { UsageCard } from './cards/UsageCard';
import { WeatherCard } from './cards/WeatherCard';
import { Clock } from './Clock';
import { EditBar } from './EditBar';
import { EditGrid } from './EditGrid';
import { FocusPill } from './FocusPill';
import { GlassSurface } from './GlassSurface';
import { LiquidFilter } from './LiquidFilter';
import { RailSlot } from './RailSlot';
import { SettingsButton } from './SettingsButton';
import { useClockDrag } from './useClockDrag';
import { useEditMode } from './useEditMode';
import { useHitRegions } from './useHitRegions';
import { useBarPlace } from './useBarPlace';
import { useListScroll } from './useListScroll';
import { useRailColumns, type RailLayout } from './useRailColumns';
import { useRailDrag } from './useRailDrag';
import { useWallpaper } from './useWallpaper';
import { useWindowSize } from './useWindowSize';
import { agentsView } from './views/agents';
import { columnsDuring, rightOf, type Columns } from './views/columns';
import { RAIL_WIDTH, railDrop, railTag, type RailDrag } from './views/edit';
import { usageView } from './views/usage';

const noOutput: Volume = { level: 0, muted: false, available: false };

// Only the shell's align script sets this, and only the value true counts.
function alignRequested(): boolean {
  return (window as { __MIREVANE_ALIGN__?: unknown }).__MIREVANE_ALIGN__ === true;
}

interface RailFrame {
  className: string;
  style?: CSSProperties;
  listClass: string;
  listStyle?: CSSProperties;
  endStyle?: CSSProperties;
  place: (card: CardId) => { top: number; right: number } | null;
}

// The rail as one list (scrolling when it must) or as columns; while a card is dragged among
// columns the others stand where the drop would put them.
function railFrame({ columns, fits, scrolls }: RailLayout, drag: RailDrag | null, list: { scrolled: boolean; more: boolean }): RailFrame {
  if (!columns) {
    const listClass = ['rail-cards', scrolls ? 'overflows' : '', scrolls && list.scrolled ? 'scrolled' : '', scrolls && list.more ? 'more' : '']
      .filter(Boolean)
      .join(' ');
    // A list that holds every card lets the end control follow the last card into the foot.
    return { className: fits ? 'rail fits' : 'rail', listClass, place: () => null };
  }
  const { flow, laid, cards } = columns;
  const shown: Columns = drag ? columnsDuring(flow, drag.from, drag.to) : laid;
  const count = Math.max(laid.count, shown.count);
  const end = shown.end;
  return {
    className: 'rail columns',
    style: { width: `${count * RAIL_WIDTH + (count - 1) * flow.gap}px` },
    listClass: 'rail-cards',
    listStyle: { height: `${Math.max(laid.height, shown.height)}px` },
    // The end control keeps its own top margin.
    endStyle: end && flow.end ? { top: `${end.top - (flow.end.space - flow.gap)}px`, right: `${rightOf(end.column, flow.gap)}px` } : undefined,
    place: (card) => {
      const index = cards.indexOf(card);
      const at = index < 0 ? undefined : drag && index === drag.from ? laid.slots[index] : shown.slots[index];
      return at ? { top: at.top, right: rightOf(at.column, flow.gap) } : null;
    },
  };
}

export function LayerPage() {
  const [align] = useState(alignRequested);
  const wallpaper = useWallpaper();
  const look = useLook();
  const usage = useUsage();
  const agents = useAgents();
  const media = useEventState<Track | null>('media', 'get_media', null);
  const volume = useEventState<Volume>('volume', 'get_volume', noOutput) ?? null;
  // The interactive area that has taken the mouse; the core sends it only as it changes.
  const hover = useEventState<string | null>('hover', null, null) ?? null;
  const main = useRef<HTMLElement>(null);
  const computed = useMemo(
    () => (look ? computeLook(look.settings, look.systemTheme, look.sunTheme ?? null) : null),
    [look],
  );
  useCssVars(computed?.vars);
  const { edit, change, done, cancel } = useEditMode(look?.settings ?? null);
  useHitRegions(main);
  const size = useWindowSize();

  const usageShown = !!look && look.settings.claudeUsage === true && usage?.state !== 'off';
  const agentsShown = !!look && look.settings.claudeAgents === true && agents?.enabled !== false;
  const now = useNow(usageShown || agentsShown ? untilNextHalfMinute : null).getTime();
  const settings: Readonly<Settings> = look ? withDraft(look.settings, edit) : defaultSettings;
  const editing = edit.editing;
  const layout = deskLayout(size, settings.anchor, settings.margin, settings.clockAt);
  const cards = visibleCards(settings, { usage: usageShown, agents: agentsShown });
  const clockDrag = useClockDrag(
    editing,
    { x: layout.clockLeft - layout.zone.left, y: layout.clockTop },
    layout.zone,
    size,
    (clockAt) => change({ clockAt }),
  );
  // A rail taller than its room continues in further columns where there is room beside it;
  // where there isn't, it scrolls its cards, so the button under them stays in reach.
  const railLayout = useRailColumns(main, layout.zone);
  const railDrag = useRailDrag(editing, cards, railLayout.columns, (shown, from, to) => {
    const railOrder = railDrop(settings.railOrder, shown, from, to);
    if (railOrder) change({ railOrder });
  });
  const railCards = useRef<HTMLDivElement>(null);
  const railList = useListScroll(railCards, railDrag.drag !== null, editing);
  const barPlace = useBarPlace(main, editing);

  if (align) {
    return (
      <main ref={main} className="desk layer" data-ready={look ? 'true' : 'false'}>
        <GlassSurface wallpaper={wallpaper} className="align" aria-hidden="true" />
      </main>
    );
  }
  if (!look || !computed) return <main ref={main} className="desk layer" data-ready="false" />;

  const bare = computed.container === 'bare';
  const rail = railFrame(railLayout, railDrag.drag, railList);
  const compactCards: CardId[] = Array.isArray(settings.compactCards) ? settings.compactCards : [];
  const card = (id: CardId) => {
    const props = { compact: compactCards.includes(id), wallpaper, bare };
    switch (id) {
      case 'weather':
        return <WeatherCard {...props} settings={settings} />;
      case 'rates':
        return <RatesCard {...props} settings={settings} />;
      case 'upnext':
        return <UpNextCard {...props} settings={settings} />;
      case 'usage':
        return <UsageCard {...props} view={usageView(usage, settings, now)} />;
      case 'agents':
        return <AgentsCard {...props} view={agentsView(agents, now)} />;
      case 'playing':
        return <NowPlayingCard {...props} media={media} volume={volume} live={hover === 'now-playing'} editing={editing} />;
      case 'system':
        return <SystemCard {...props} settings={settings} />;
      default:
        return null;
    }
  };

  return (
    <main
      ref={main}
      className={['desk', 'layer', editing ? 'editing' : '', computed.liquid ? 'liquid' : ''].filter(Boolean).join(' ')}
      data-ready="true"
      style={layoutVars(layout)}
    >
      {computed.liquid ? <LiquidFilter ripple={settings.ripple} /> : null}
      {editing ? (
        <>
          <GlassSurface wallpaper={wallpaper} className="align edit-backdrop" aria-hidden="true" />
          <EditGrid zone={layout.zone} anchor={settings.anchor} />
        </>
      ) : null}
      {settings.clock ? (
        <Clock
          clock24={settings.clock24}
          seconds={settings.seconds}
          zone={settings.secondZone}
          zoneName={settings.secondZoneLabel}
          drag={clockDrag}
        >
          {editing ? <span className="edit-tag clock-tag">Clock · drag to move</span> : null}
        </Clock>
      ) : null}
      {settings.focus ? (
        <FocusPill minutes={settings.focusMinutes} wallpaper={wallpaper} bare={bare} live={hover === 'focus'} editing={editing} />
      ) : null}
      <div className={rail.className} style={rail.style} {...railDrag.handlers}>
        {editing ? <span className="edit-tag rail-tag">{railTag(settings.anchor)}</span> : null}
        {cards.length > 0 ? (
          <div ref={railCards} className={rail.listClass} style={rail.listStyle} data-wheel={editing ? undefined : 'rail'}>
            {cards.map((id) => (
              <RailSlot
                key={id}
                card={id}
                drag={railDrag.drag}
                place={rail.place(id)}
                editing={editing}
                compactCards={compactCards}
                onDraft={change}
              >
                {card(id)}
              </RailSlot>
            ))}
          </div>
        ) : null}
        {editing ? (
          <button type="button" className="add-widget" style={rail.endStyle} onClick={() => void openSettings()}>
            <svg width="18" height="18" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" aria-hidden="true">
              <path d="M12 5v14M5 12h14" />
            </svg>
            Add widget
          </button>
        ) : (
          <SettingsButton open={() => void openSettings()} live={hover === 'settings'} style={rail.endStyle} />
        )}
      </div>
      {editing ? (
        <EditBar
          wallpaper={wallpaper}
          anchor={settings.anchor}
          clockPlaced={settings.clockAt != null}
          busy={edit.busy}
          failed={edit.failed}
          onAnchor={(anchor) => change({ anchor })}
          onResetClock={() => change({ clockAt: null })}
          onCancel={cancel}
          onDone={done}
          place={barPlace}
        />
      ) : null}
    </main>
  );
}
