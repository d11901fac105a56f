import { startEditing } from '../../useLook';
import { AnchorCards } from '../appearance/AnchorCards';
import { DisplayPicker } from '../appearance/DisplayPicker';
import { PeekShortcut } from '../appearance/PeekShortcut';
import { Slider, SwitchRow } from '../controls';
import type { SectionProps } from './props';
import '../appearance/appearance.css';

export interface LayoutSectionProps extends SectionProps {
  // Edit mode on the desktop; the page passes the shared command.
  readonly onEdit?: () => void;
}

const MARGIN_HINT =
  'The clock has been placed by hand, so the margin no longer moves it. Reset clock, in edit mode, gives it back to the margin.';

export function LayoutSection({ settings, update, onEdit = startEditing }: LayoutSectionProps) {
  return (
    <>
      <AnchorCards value={settings.anchor} onChange={(anchor) => update({ anchor })} />
      <DisplayPicker value={settings.display} onChange={(display) => update({ display })} />
      <div className="sliders">
        <Slider
          id="slider-margin"
          label="Edge margin"
          min={24}
          max={160}
          step={8}
          unit=" px"
          value={settings.margin}
          description={settings.clockAt ? MARGIN_HINT : undefined}
          onChange={(margin) => update({ margin })}
        />
      </div>
      <div className="group">
        <button
          id="edit-desktop"
          type="button"
          className="button edit-desktop"
          aria-describedby="edit-desktop-hint"
          onClick={() => onEdit()}
        >
          Edit on the desktop
        </button>
        <p id="edit-desktop-hint" className="hint">
          Drag the clock and reorder the rail on the desktop itself. Done saves.
        </p>
      </div>
      <SwitchRow
        id="click-through"
        label="Click-through when idle"
        description="Clicks pass to the desktop until you hover a widget for 400 ms."
        checked={settings.clickThrough}
        onChange={(clickThrough) => update({ clickThrough })}
      />
      <PeekShortcut value={settings.peekHotkey} onChange={(peekHotkey) => update({ peekHotkey })} />
      <SwitchRow
        id="hide-fullscreen"
        label="Hide when an app is fullscreen"
        description="Games, video and presentations get the whole screen."
        checked={settings.hideFullscreen}
        onChange={(hideFullscreen) => update({ hideFullscreen })}
      />
      <SwitchRow
        id="start-with-windows"
        label="Start with Windows"
        description="Runs from the tray at sign-in, no taskbar button."
        checked={settings.startWithWindows}
        onChange={(startWithWindows) => update({ startWithWindows })}
      />
    </>
  );
}
