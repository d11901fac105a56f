import { useCallback, useEffect, useRef, useState } from 'react';

export type SectionId = 'widgets' | 'appearance' | 'layout' | 'claude' | 'about';

export interface SectionInfo {
  readonly id: SectionId;
  readonly label: string;
  readonly description: string;
}

export const sections: readonly SectionInfo[] = [
  {
    id: 'widgets',
    label: 'Widgets',
    description: 'Choose what sits on the rail and the desktop, and where their data comes from.',
  },
  {
    id: 'appearance',
    label: 'Appearance',
    description: 'Every colour, edge and surface. The desktop behind this window changes as you go.',
  },
  { id: 'layout', label: 'Layout & behaviour', description: 'Where widgets sit, and how they get out of the way.' },
  {
    id: 'claude',
    label: 'Claude',
    description: 'Usage limits and the Claude Code sessions on this PC. View only: nothing here can prompt or approve.',
  },
  { id: 'about', label: 'About', description: 'The version you have, and how Mirevane keeps itself up to date.' },
];

export const defaultSection: SectionId = 'appearance';
export const sectionKey = 'mirevane.settings.section';

export function isSection(value: unknown): value is SectionId {
  return sections.some((section) => section.id === value);
}

export function sectionInfo(id: SectionId): SectionInfo {
  return sections.find((section) => section.id === id) ?? sections[1];
}

type StorageSource = () => Pick<Storage, 'getItem' | 'setItem'> | null | undefined;

const pageStorage: StorageSource = () => (typeof window === 'undefined' ? undefined : window.localStorage);

let toldNoStorage = false;
// Said once a page: a page without storage simply forgets the section.
function noStorage(): void {
  if (toldNoStorage) return;
  toldNoStorage = true;
  console.info('There is no local storage, so the settings section is not remembered.');
}

export function readSection(source: StorageSource = pageStorage): SectionId {
  try {
    const storage = source();
    if (!storage) {
      noStorage();
      return defaultSection;
    }
    const stored = storage.getItem(sectionKey);
    return isSection(stored) ? stored : defaultSection;
  } catch (error) {
    console.warn('Reading the last settings section failed:', error);
    return defaultSection;
  }
}

export function storeSection(id: SectionId, source: StorageSource = pageStorage): void {
  try {
    const storage = source();
    if (!storage) {
      noStorage();
      return;
    }
    storage.setItem(sectionKey, id);
  } catch (error) {
    console.warn('Remembering the settings section failed:', error);
  }
}

export interface NavKey {
  readonly key: string;
  readonly altKey?: boolean;
  readonly ctrlKey?: boolean;
  readonly metaKey?: boolean;
  readonly shiftKey?: boolean;
}

// The item a key moves the focus to, or null for a key the navigation leaves alone.
export function navTarget(event: NavKey, index: number, count: number): number | null {
  if (count <= 0 || event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return null;
  switch (event.key) {
    case 'ArrowDown':
    case 'ArrowRight':
      return (index + 1) % count;
    case 'ArrowUp':
    case 'ArrowLeft':
      return (index - 1 + count) % count;
    case 'Home':
      return 0;
    case 'End':
      return count - 1;
    default:
      return null;
  }
}

export function useSection(source: StorageSource = pageStorage) {
  const [section, setSection] = useState<SectionId>(() => readSection(source));
  const [picks, setPicks] = useState(0);
  const heading = useRef<HTMLHeadingElement>(null);
  const pane = useRef<HTMLDivElement>(null);

  const pick = useCallback(
    (id: SectionId) => {
      storeSection(id, source);
      setSection(id);
      setPicks((n) => n + 1);
    },
    [source],
  );

  // After a pick (never at start) the new section starts at its top with its heading focused.
  useEffect(() => {
    if (picks === 0) return;
    pane.current?.scrollTo?.({ top: 0 });
    heading.current?.focus();
  }, [picks]);

  return { section, pick, heading, pane };
}
