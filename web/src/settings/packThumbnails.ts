import ridgesDark from '../../assets/ridges-dark.jpg';
import ridgesLight from '../../assets/ridges-light.jpg';
import tideDark from '../../assets/tide-dark.jpg';
import tideLight from '../../assets/tide-light.jpg';
import dunesDark from '../../assets/dunes-dark.jpg';
import dunesLight from '../../assets/dunes-light.jpg';
import pineLakeDark from '../../assets/pine-lake-dark.jpg';
import pineLakeLight from '../../assets/pine-lake-light.jpg';
import sakuraDark from '../../assets/sakura-dark.jpg';
import sakuraLight from '../../assets/sakura-light.jpg';

// The packs in the order of the wallpaper setting, each with its dark (dusk) and light (morning) preview.
export const packThumbnails = [
  { id: 'ridges', name: 'Ridges', dark: ridgesDark, light: ridgesLight },
  { id: 'tide', name: 'Tide', dark: tideDark, light: tideLight },
  { id: 'dunes', name: 'Dunes', dark: dunesDark, light: dunesLight },
  { id: 'pine-lake', name: 'Pine lake', dark: pineLakeDark, light: pineLakeLight },
  { id: 'sakura', name: 'Sakura', dark: sakuraDark, light: sakuraLight },
];
