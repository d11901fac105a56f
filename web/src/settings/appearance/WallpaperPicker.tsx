import type { Theme, WallpaperChoice } from '../../useLook';
import { Group } from './Group';
import { wallpaperTiles } from './look';

export interface WallpaperPickerProps {
  readonly value: WallpaperChoice;
  readonly theme: Theme;
  readonly onChange: (value: WallpaperChoice) => void;
}

const HINT =
  'Sets the Windows wallpaper on every display. The night or morning version follows the theme. Your own puts yours back.';

export function WallpaperPicker({ value, theme, onChange }: WallpaperPickerProps) {
  return (
    <Group id="wallpaper" title="Wallpaper" hint={HINT}>
      <div className="tiles" role="radiogroup" aria-labelledby="wallpaper-title" aria-describedby="wallpaper-hint">
        {wallpaperTiles(theme).map((tile) => (
          <label key={tile.value} className="tile">
            <input
              id={`wallpaper-${tile.value}`}
              type="radio"
              name="wallpaper"
              value={tile.value}
              checked={tile.value === value}
              onChange={() => onChange(tile.value)}
            />
            {tile.image === null ? (
              <span className="tile-own">{tile.name}</span>
            ) : (
              <>
                <img className="tile-image" src={tile.image} alt="" width="120" height="52" />
                <span className="tile-name">{tile.name}</span>
              </>
            )}
          </label>
        ))}
      </div>
    </Group>
  );
}
