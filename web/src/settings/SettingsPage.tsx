import { resolveTheme, useLook } from '../useLook';
import { packThumbnails } from './packThumbnails';

export function SettingsPage() {
  const look = useLook();
  const theme = look ? resolveTheme(look.settings?.theme, look.systemTheme, look.sunTheme) : 'dusk';

  return (
    <main className="settings" data-ready={look ? 'true' : 'false'}>
      <ul className="packs">
        {packThumbnails.map((pack) => (
          <li key={pack.id}>
            <img src={theme === 'morning' ? pack.light : pack.dark} alt="" width="120" height="52" />
            <span>{pack.name}</span>
          </li>
        ))}
      </ul>
    </main>
  );
}
