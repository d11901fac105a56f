import { describe, expect, it } from 'vitest';
import type { Agents, AgentSession } from '../../useLook';
import { agentsView } from './agents';

const now = Date.UTC(2025, 11, 12, 10, 0);
const MIN = 60_000;

function session(patch: Partial<AgentSession>): AgentSession {
  return { id: 's', project: 'mirevane', state: 'working', doing: null, since: now, stale: false, subagents: 0, ...patch };
}

function agents(patch: Partial<Agents>): Agents {
  return { enabled: true, hooks: 'installed', listening: true, sessions: [], ...patch };
}

describe('agentsView states', () => {
  it.each([
    ['no payload', null, { state: 'loading', head: 'Checking…', title: null }],
    ['switched off', agents({ enabled: false }), { state: 'off', head: null, title: null }],
    [
      'port taken',
      agents({ listening: false, sessions: [session({})] }),
      {
        head: null,
        title: 'Port 47824 is busy',
        detail: 'Another app is using it, so Mirevane can’t hear Claude Code.',
        rows: [],
      },
    ],
    ['idle', agents({}), { head: 'Idle', title: 'No sessions working', detail: null }],
    [
      'hooks unreadable',
      agents({ hooks: 'error' }),
      {
        head: null,
        title: 'Couldn’t check Claude Code’s hooks',
        detail: 'Claude Code’s settings.json couldn’t be read or changed.',
      },
    ],
    [
      'hooks missing',
      agents({ hooks: 'not-installed' }),
      {
        title: 'Claude Code’s hooks aren’t installed',
        detail: 'Turn Claude Code sessions off and on in Settings to add them.',
      },
    ],
  ])('%s', (_name, payload, expected) => {
    expect(agentsView(payload, now)).toMatchObject(expected);
  });
});

describe('agentsView rows', () => {
  it('orders needs, working, done, keeping the payload order within a state, and counts them', () => {
    const view = agentsView(
      agents({
        sessions: [
          session({ id: 'd', state: 'done' }),
          session({ id: 'w1' }),
          session({ id: 'n', state: 'needs' }),
          session({ id: 'w2' }),
        ],
      }),
      now,
    );
    expect(view.rows.map((r) => r.id)).toEqual(['n', 'w1', 'w2', 'd']);
    expect(view.head).toBe('2 working · 1 needs you · 1 done');
  });

  it.each([
    [[session({ state: 'needs' }), session({ state: 'needs' })], '2 need you'],
    [[session({ state: 'done' })], '1 done'],
    [[session({}), session({}), session({ state: 'needs' })], '2 working · 1 needs you'],
  ])('heads %#: %s', (sessions, head) => {
    expect(agentsView(agents({ sessions }), now).head).toBe(head);
  });

  it.each([
    ['working, nothing more', {}, { line: 'Working.', time: '<1 m', status: null, dimmed: false, pulse: true }],
    [
      'working on something',
      { doing: ' Editing main.cpp ', since: now - 75 * MIN, subagents: 2 },
      { line: 'Editing main.cpp · 2 subagents', time: '1 h 15 m', status: 'Working.', pulse: true },
    ],
    [
      'silent',
      { stale: true, doing: 'Running tests', since: now - 20 * MIN },
      {
        line: 'Nothing heard lately · Running tests',
        time: '20 m',
        status: 'Working, but nothing heard for 15 minutes.',
        dimmed: true,
        pulse: false,
      },
    ],
    ['needs you, one subagent', { state: 'needs', subagents: 1 }, { line: 'Needs you · 1 subagent', pulse: false }],
    ['done just now', { state: 'done', since: now - 30_000 }, { line: 'Done.', time: 'just now', dimmed: false }],
    ['done a while ago', { state: 'done', since: now - 10 * MIN }, { time: '10 m ago', dimmed: true }],
    ['a future since', { since: now + 5 * MIN }, { time: '<1 m' }],
    ['a since that is not a number', { since: Number.NaN, state: 'done' }, { time: 'just now' }],
    ['an empty project', { project: '   ' }, { project: 'Unknown project' }],
    ['hostile texts kept as they are', { project: '<img src=x onerror=alert(1)>' }, { project: '<img src=x onerror=alert(1)>' }],
    ['a project of the wrong type', { project: 42 as unknown as string }, { project: 'Unknown project' }],
  ])('%s', (_name, patch, expected) => {
    expect(agentsView(agents({ sessions: [session(patch as Partial<AgentSession>)] }), now).rows[0]).toMatchObject(
      expected,
    );
  });
});
