import type { LightOrDark, Settings } from '../../useLook';

// What the page frame hands every section: the record on screen, the themes of the latest
// look, and `update`, which sends the whole record with the patch over it.
export interface SectionProps {
  readonly settings: Readonly<Settings>;
  readonly systemTheme: LightOrDark;
  readonly sunTheme: LightOrDark | null;
  readonly update: (patch: Partial<Settings>) => void;
}
