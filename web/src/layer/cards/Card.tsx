import type { ReactNode } from 'react';
import { GlassSurface } from '../GlassSurface';
import type { ShownWallpaper } from '../views/glass';
import type { Tone } from '../views/common';
import './cards-extra.css';

export interface CardProps {
  compact: boolean;
  wallpaper: ShownWallpaper | null;
  bare: boolean;
}

interface Props extends CardProps {
  className: string;
  label: string;
  busy?: boolean;
  title?: string;
  meta?: string | null;
  metaTone?: Tone;
  metaClass?: string;
  children?: ReactNode;
}

export function toneClass(tone: Tone | null | undefined): string {
  return tone && tone !== 'ink' ? `tone-${tone}` : '';
}

// The anatomy every card shares: the glass, the head row and the content.
export function Card({ compact, wallpaper, bare, className, label, busy, title, meta, metaTone, metaClass, children }: Props) {
  return (
    <GlassSurface
      wallpaper={wallpaper}
      bare={bare}
      className={compact ? `${className} compact` : className}
      aria-label={label}
      aria-busy={busy ? true : undefined}
    >
      {title !== undefined || meta ? (
        <div className="card-head">
          {title !== undefined ? <span className="card-label">{title}</span> : null}
          {meta ? <span className={['card-meta', toneClass(metaTone), metaClass ?? ''].filter(Boolean).join(' ')}>{meta}</span> : null}
        </div>
      ) : null}
      {children}
    </GlassSurface>
  );
}

export function Bar({ used, tone, soft }: { used: number | null; tone?: Tone; soft?: boolean }) {
  return (
    <div className="bar">
      {used !== null && used > 0 ? (
        <div className={['bar-fill', soft ? 'soft' : '', toneClass(tone)].filter(Boolean).join(' ')} style={{ width: `${used}%` }} />
      ) : null}
    </div>
  );
}
