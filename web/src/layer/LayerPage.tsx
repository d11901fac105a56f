import { useMemo, useRef, useState } from 'react';
import {
  computeLook,
  defaultSettings,
  deskLayout,
  layoutVars,
  openSettings,
  untilNextHalfMinute,
  useAgents,
  useCssVars,
  useLook,
  useNow,
  useUsage,
  visibleCards,
} from '../useLook';
import type { CardId, Settings } from '../useLook';
import { AgentsCard } from './cards/AgentsCard';
import { RatesCard } from './cards/RatesCard';
import { UpNextCard } from './cards/UpNextCard';
import { UsageCard } from './cards/UsageCard';
import { WeatherCard } from './cards/WeatherCard';
import { Clock } from './Clock';
import { FocusPill } from './FocusPill';
import { GlassSurface } from './GlassSurface';
import { SettingsButton } from './SettingsButton';
import { useHitRegions } from './useHitRegions';
import { useWallpaper } from './useWallpaper';
import { useWindowSize } from './useWindowSize';
import { agentsView } from './views/agents';
import { usageView } from './views/usage';

// Only the shell's align script sets this, and only the value true counts.
function alignRequested(): boolean {
  return (window as { __MIREVANE_ALIGN__?: unknown }).__MIREVANE_ALIGN__ === true;
}

export function LayerPage() {
  const [align] = useState(alignRequested);
  const wallpaper = useWallpaper();
  const look = useLook();
  const usage = useUsage();
  const agents = useAgents();
  const main = useRef<HTMLElement>(null);
  const computed = useMemo(
    () => (look ? computeLook(look.settings, look.systemTheme, look.sunTheme ?? null) : null),
    [look],
  );
  useCssVars(computed?.vars);
  useHitRegions(main);
  const size = useWindowSize();

  const usageShown = !!look && look.settings.claudeUsage === true && usage?.state !== 'off';
  const agentsShown = !!look && look.settings.claudeAgents === true && agents?.enabled !== false;
  const now = useNow(usageShown || agentsShown ? untilNextHalfMinute : null).getTime();
  const settings: Readonly<Settings> = look?.settings ?? defaultSettings;

  if (align) {
    return (
      <main ref={main} className="desk layer" data-ready={look ? 'true' : 'false'}>
        <GlassSurface wallpaper={wallpaper} className="align" aria-hidden="true" />
      </main>
    );
  }
  if (!look || !computed) return <main ref={main} className="desk layer" data-ready="false" />;

  const layout = deskLayout(size, settings.anchor, settings.margin, settings.clockAt);
  const cards = visibleCards(settings, { usage: usageShown, agents: agentsShown });
  const bare = computed.container === 'bare';
  const compactCards: unknown[] = Array.isArray(settings.compactCards) ? settings.compactCards : [];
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
      default:
        // FIXME: the now-playing and system cards wait for their events to reach the page.
        return null;
    }
  };

  return (
    <main
      ref={main}
      className={['desk', 'layer', computed.liquid ? 'liquid' : ''].filter(Boolean).join(' ')}
      data-ready="true"
      style={layoutVars(layout)}
    >
      {settings.clock ? (
        <Clock clock24={settings.clock24} seconds={settings.seconds} zone={settings.secondZone} zoneName={settings.secondZoneLabel} />
      ) : null}
      {settings.focus ? (
        <FocusPill minutes={settings.focusMinutes} wallpaper={wallpaper} bare={bare} live={false} editing={false} />
      ) : null}
      <div className="rail">
        {cards.map((id) => (
          <div className="rail-slot" key={id} data-card={id}>
            {card(id)}
          </div>
        ))}
        <SettingsButton open={() => void openSettings()} live={false} />
      </div>
    </main>
  );
}
