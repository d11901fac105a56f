import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, render } from '@testing-library/react';
import type { Agents, AgentSession, Usage } from '../../useLook';
import { someSettings } from '../../useLook/testing/records';
import { agentsView } from '../views/agents';
import { usageView } from '../views/usage';
import { AgentsCard } from './AgentsCard';
import { UsageCard } from './UsageCard';

// Friday 12 December 2025, 10:00 local time.
const now = new Date(2025, 11, 12, 10, 0).getTime();
const MIN = 60_000;
const settings = someSettings({ warnAt: 80, clock24: false, claudeStatusLine: false });
const glass = { wallpaper: null, bare: false };

afterEach(cleanup);

const texts = (root: ParentNode, selector: string) => [...root.querySelectorAll(selector)].map((e) => e.textContent);

function usage(patch: Partial<Usage>): Usage {
  return {
    state: 'ok',
    plan: 'Claude Max',
    session: { used: 84, resetsAt: new Date(now + 90 * MIN).toISOString() },
    week: { used: 0, resetsAt: new Date(2025, 11, 15, 9, 0).toISOString() },
    checkedAt: now,
    source: 'sign-in',
    costToday: 12.5,
    statusLine: 'not-installed',
    ...patch,
  };
}

function showUsage(payload: Usage | null, compact: boolean) {
  return render(<UsageCard view={usageView(payload, settings, now)} compact={compact} {...glass} />).container;
}

describe('UsageCard', () => {
  it('draws a ring per limit, an arc only for what is used, and the rows beside them', () => {
    const root = showUsage(usage({}), false);
    const card = root.querySelector('section.claude-card')!;
    expect(card.getAttribute('aria-label')).toBe('Claude usage');
    expect(card.hasAttribute('aria-busy')).toBe(false);
    expect(texts(card, '.card-label')).toEqual(['Claude usage']);
    expect(card.querySelector('.card-meta')?.className).toBe('card-meta tone-warn');
    expect(card.querySelector('.card-meta')?.textContent).toBe('Near limit');
    const rings = card.querySelector('svg.usage-rings')!;
    expect(rings.getAttribute('role')).toBe('img');
    expect(rings.getAttribute('aria-label')).toBe('Session 84 percent used, week 0 percent used');
    // Two tracks, one arc: the week has nothing used yet.
    expect(rings.querySelectorAll('circle')).toHaveLength(3);
    const arc = rings.querySelector('circle[stroke-dasharray]')!;
    expect([arc.getAttribute('r'), arc.getAttribute('stroke-dasharray'), arc.getAttribute('stroke')]).toEqual([
      '36',
      '84 100',
      'var(--warn)',
    ]);
    expect(texts(card, '.usage-label')).toEqual(['Session', 'Week']);
    expect(texts(card, '.usage-percent')).toEqual(['84%', '0%']);
    expect(texts(card, '.usage-note')).toEqual(['Resets in 1 h 30 m', 'Resets Mon 9:00 am']);
    // The session began at 6:30; 84 % by 10:00 fills it at 10:40.
    expect(texts(card, '.usage-extra')).toEqual(['$12.50 today · Full by 10:40 am at this pace']);
  });

  it('draws compact bars with the brief note shown and the full note hidden', () => {
    const root = showUsage(usage({ session: { used: 100, resetsAt: new Date(now + 90 * MIN).toISOString() } }), true);
    const card = root.querySelector('section.claude-card.compact')!;
    expect(card.querySelector('.usage-rings')).toBeNull();
    expect(card.querySelector('.card-meta')?.textContent).toBe('Limit reached');
    expect(texts(card, '.usage-bar-percent.tone-crit')).toEqual(['100%']);
    expect(texts(card, '.usage-brief')).toEqual(['Back at 11:30 am', 'Mon 9:00 am']);
    expect(texts(card, '.usage-bar .hidden')).toEqual(['Back at 11:30 am', 'Resets Mon 9:00 am']);
    // The full session bar in crit; no fill at 0 %.
    expect([...card.querySelectorAll('.bar-fill')].map((e) => e.className)).toEqual(['bar-fill tone-crit']);
  });

  it('is busy with placeholders and no bars until the first reading', () => {
    for (const compact of [false, true]) {
      const root = showUsage(null, compact);
      const card = root.querySelector('section.claude-card')!;
      expect(card.getAttribute('aria-busy')).toBe('true');
      expect(card.querySelector('.card-meta')?.className).toBe('card-meta tone-dim');
      expect(card.querySelectorAll('.bar, .bar-fill, circle[stroke-dasharray]')).toHaveLength(0);
      expect(texts(card, compact ? '.usage-bar-percent' : '.usage-percent')).toEqual(['–', '–']);
      cleanup();
    }
  });

  it.each([
    ['no limits running', usage({ session: null, week: null }), [], ['No limits running right now.']],
    [
      'an error with an earlier reading',
      usage({ state: 'error', checkedAt: now - 5 * MIN }),
      ['Last checked 5 m ago'],
      [],
    ],
    ['signed out', usage({ state: 'signed-out' }), [], ['Sign in to Claude Code, or read usage from its status line in Settings.']],
  ])('puts the message of %s under the limits as a note, else as the line', (_name, payload, notes, lines) => {
    const card = showUsage(payload, false).querySelector('section')!;
    expect(texts(card, '.card-note')).toEqual(notes);
    expect(texts(card, '.card-line')).toEqual(lines);
  });

  it('draws nothing when off', () => {
    expect(showUsage(usage({ state: 'off' }), false).innerHTML).toBe('');
  });
});

function session(patch: Partial<AgentSession>): AgentSession {
  return { id: 's', project: 'mirevane', state: 'working', doing: null, since: now, stale: false, subagents: 0, ...patch };
}

function showAgents(payload: Agents | null, compact: boolean) {
  return render(<AgentsCard view={agentsView(payload, now)} compact={compact} {...glass} />).container;
}

describe('AgentsCard', () => {
  const payload: Agents = {
    enabled: true,
    hooks: 'installed',
    listening: true,
    sessions: [
      session({ id: 'd', state: 'done', since: now - 12 * MIN }),
      session({ id: 'w', doing: 'Editing main.cpp' }),
      session({ id: 'q', stale: true, since: now - 20 * MIN }),
      session({ id: 'n', state: 'needs', project: 'web' }),
    ],
  };

  it('lists needs, working, done with their marks, halos and dimming', () => {
    const card = showAgents(payload, false).querySelector('section.claude-card')!;
    expect(card.getAttribute('aria-label')).toBe('Claude agents');
    expect(texts(card, '.card-label')).toEqual(['Agents']);
    expect(texts(card, '.card-meta.tone-dim')).toEqual(['2 working · 1 needs you · 1 done']);
    const rows = [...card.querySelectorAll('.agent-row')];
    expect(rows.map((r) => r.className)).toEqual([
      'agent-row needs',
      'agent-row working',
      'agent-row working dimmed',
      'agent-row done dimmed',
    ]);
    expect(rows.map((r) => r.querySelector('.agent-dot')?.getAttribute('r'))).toEqual(['3.5', '4', '4', '3']);
    // Only the working session still heard from breathes.
    expect(rows.map((r) => r.querySelector('.agent-halo') !== null)).toEqual([false, true, false, false]);
    expect(texts(card, '.agent-line')).toEqual(['Needs you.', 'Editing main.cpp', 'Nothing heard lately.', 'Done.']);
    expect(texts(card, '.agent-time')).toEqual(['<1 m', '<1 m', '20 m', '12 m ago']);
    expect(texts(card, '.agent-text > .hidden')).toEqual(['Working.', 'Working, but nothing heard for 15 minutes.']);
  });

  it('hides the line on the compact card but keeps it for assistive technology', () => {
    const card = showAgents(payload, true).querySelector('section.claude-card.compact')!;
    expect([...card.querySelectorAll('.agent-line')].every((e) => e.classList.contains('hidden'))).toBe(true);
  });

  it('shows a busy port as a title and a detail', () => {
    const card = showAgents({ ...payload, listening: false }, false).querySelector('section')!;
    expect(card.querySelector('.agent-rows')).toBeNull();
    expect(texts(card, '.card-line.strong')).toEqual(['Port 47824 is busy']);
    expect(texts(card, '.card-note')).toEqual(['Another app is using it, so Mirevane can’t hear Claude Code.']);
  });

  it('shows hostile session texts literally', () => {
    const hostile = '<img src=x onerror="alert(1)">\u202e' + 'x'.repeat(10_000);
    const card = showAgents({ ...payload, sessions: [session({ project: hostile, doing: '<b>bold</b>' })] }, false);
    expect(card.querySelector('img, b')).toBeNull();
    expect(texts(card, '.agent-project')).toEqual([hostile.trim()]);
    expect(texts(card, '.agent-line')).toEqual(['<b>bold</b>']);
  });

  it('is busy while checking and draws nothing when off', () => {
    const card = showAgents(null, false).querySelector('section')!;
    expect(card.getAttribute('aria-busy')).toBe('true');
    expect(card.querySelector('.card-meta')?.textContent).toBe('Checking…');
    cleanup();
    expect(showAgents({ ...payload, enabled: false }, false).innerHTML).toBe('');
  });
});
