import { formatDuration } from '../../useLook';
import type { Agents, AgentSession } from '../../useLook';
import { finite, text } from './common';

// The hook server's port; only shown when something else holds it.
export const HOOK_PORT = 47824;

export interface AgentRowView {
  id: string;
  project: string;
  state: AgentSession['state'];
  line: string;
  time: string;
  status: string | null; // for assistive technology only
  dimmed: boolean;
  pulse: boolean;
}

export interface AgentsView {
  state: 'off' | 'loading' | 'ok';
  head: string | null;
  title: string | null;
  detail: string | null;
  rows: AgentRowView[];
}

const ORDER: readonly AgentSession['state'][] = ['needs', 'working', 'done'];
const STATE_WORDS = { needs: 'Needs you', working: 'Working', done: 'Done' } as const;

function agentRow(session: AgentSession, now: number): AgentRowView {
  const minutes = finite(session.since) ? Math.max(0, Math.floor((now - session.since) / 60_000)) : 0;
  const doing = text(session.doing);
  const count = finite(session.subagents) ? Math.max(0, Math.floor(session.subagents)) : 0;
  const subagents = count > 0 ? `${count} ${count === 1 ? 'subagent' : 'subagents'}` : '';
  const working = session.state === 'working';
  const silent = working && session.stale === true;
  const word = silent ? 'Nothing heard lately' : STATE_WORDS[session.state];
  const parts = [working && doing && !silent ? '' : word, doing, subagents].filter((p) => p !== '');
  const line = parts.length === 1 && parts[0] === word ? `${word}.` : parts.join(' · ');
  let time: string;
  if (session.state === 'done') time = minutes < 1 ? 'just now' : `${formatDuration(minutes)} ago`;
  else time = minutes < 1 ? '<1 m' : formatDuration(minutes);
  return {
    id: typeof session.id === 'string' ? session.id : '',
    project: text(session.project) || 'Unknown project',
    state: session.state,
    line,
    time,
    status: silent ? 'Working, but nothing heard for 15 minutes.' : working && doing ? 'Working.' : null,
    dimmed: silent || (session.state === 'done' && minutes >= 10),
    pulse: working && !silent,
  };
}

function countsHead(rows: AgentRowView[]): string {
  const count = (state: AgentSession['state']) => rows.filter((r) => r.state === state).length;
  const working = count('working');
  const needs = count('needs');
  const done = count('done');
  return [
    working ? `${working} working` : '',
    needs ? `${needs} ${needs === 1 ? 'needs you' : 'need you'}` : '',
    done ? `${done} done` : '',
  ]
    .filter((p) => p !== '')
    .join(' · ');
}

export function agentsView(agents: Agents | null | undefined, now: number): AgentsView {
  const none = { head: null, title: null, detail: null, rows: [] };
  if (!agents) return { ...none, state: 'loading', head: 'Checking…' };
  if (agents.enabled === false) return { ...none, state: 'off' };
  if (!agents.listening) {
    return {
      ...none,
      state: 'ok',
      title: `Port ${HOOK_PORT} is busy`,
      detail: 'Another app is using it, so Mirevane can’t hear Claude Code.',
    };
  }
  const sessions = Array.isArray(agents.sessions) ? agents.sessions : [];
  const rows = ORDER.flatMap((state) => sessions.filter((s) => s?.state === state).map((s) => agentRow(s, now)));
  if (rows.length) return { ...none, state: 'ok', head: countsHead(rows), rows };
  if (agents.hooks === 'installed') return { ...none, state: 'ok', head: 'Idle', title: 'No sessions working' };
  if (agents.hooks === 'error') {
    return {
      ...none,
      state: 'ok',
      title: 'Couldn’t check Claude Code’s hooks',
      detail: 'Claude Code’s settings.json couldn’t be read or changed.',
    };
  }
  return {
    ...none,
    state: 'ok',
    title: 'Claude Code’s hooks aren’t installed',
    detail: 'Turn Claude Code sessions off and on in Settings to add them.',
  };
}
