import { resolveTheme } from '../useLook';
import { packThumbnails } from './packThumbnails';
import type { SectionProps } from './sections/props';

// Stand-ins for the sections still being written elsewhere.
function Pending(props: SectionProps) {
  void props;
  return null;
}
export const WidgetsSection = Pending;
export const LayoutSection = Pending;

export function AppearanceSection({ settings, systemTheme, sunTheme }: SectionProps) {
  const theme = resolveTheme(settings.theme, systemTheme, sunTheme);
  return (
    <ul className="packs">
      {packThumbnails.map((pack) => (
        <li key={pack.id}>
          <img src={theme === 'morning' ? pack.light : pack.dark} alt="" width="120" height="52" />
          <span>{pack.name}</span>
        </li>
      ))}
    </ul>
  );
}
