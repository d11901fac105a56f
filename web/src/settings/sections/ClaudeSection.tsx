import { useUsage } from '../../useLook';
import type { HookState } from '../../useLook';
import { Slider, SwitchRow } from '../controls';
import type { SectionProps } from './props';

const statusLineIntro =
  'Claude Code sends its usage limits to Mirevane each time it draws its status line. Your own status line keeps working: Mirevane wraps it, and puts it back when this is off.';

const statusLineStates: Record<HookState, string> = {
  installed: 'Mirevane’s wrapper is installed.',
  'not-installed': 'Mirevane’s wrapper isn’t installed.',
  error: 'Mirevane couldn’t change Claude Code’s status line, so it may not be as this switch shows.',
};

export function statusLineHint(state: HookState | null | undefined, known: boolean): string {
  if (!known) return statusLineIntro;
  return `${statusLineIntro} ${statusLineStates[state ?? 'not-installed'] ?? statusLineStates['not-installed']}`;
}

export function ClaudeSection({ settings, update }: SectionProps) {
  const usage = useUsage();
  return (
    <>
      <SwitchRow
        id="claude-status-line"
        label="Read usage from Claude Code’s status line"
        description={statusLineHint(usage?.statusLine, usage !== null)}
        checked={settings.claudeStatusLine}
        onChange={(on) => update({ claudeStatusLine: on })}
      />
      <SwitchRow
        id="claude-privacy"
        label="Hide what agents are doing"
        description="Shows the project and state only, never commands or prompts."
        checked={settings.claudePrivacy}
        onChange={(on) => update({ claudePrivacy: on })}
      />
      <div className="row">
        <Slider
          id="slider-warnAt"
          label="Turn amber at"
          min={50}
          max={95}
          step={5}
          unit="%"
          value={settings.warnAt}
          onChange={(value) => update({ warnAt: value })}
        />
      </div>
    </>
  );
}
