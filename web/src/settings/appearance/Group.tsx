import type { ReactNode } from 'react';

export interface GroupProps {
  readonly id: string;
  readonly title: string;
  readonly hint?: ReactNode;
  readonly children?: ReactNode;
}

// A titled block of the section; the control inside refers to `${id}-title` and `${id}-hint`.
export function Group({ id, title, hint, children }: GroupProps) {
  return (
    <div className="group">
      <h2 id={`${id}-title`} className="group-title">
        {title}
      </h2>
      {hint ? (
        <p id={`${id}-hint`} className="hint">
          {hint}
        </p>
      ) : null}
      {children}
    </div>
  );
}
