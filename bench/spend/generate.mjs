#!/usr/bin/env node
// Writes Claude Code transcripts for the spend benchmark: the same seed gives the same bytes.
//
// Usage: node generate.mjs --profile typical|heavy|pathological [--now MS] [--seed N]
//        [--scale F] FOLDER
// FOLDER becomes a Claude Code folder: FOLDER/projects/<project>/<session>.jsonl. Replies are
// stamped within the 30 hours before --now (default: the current time), so most fall on its
// day and some on the day before. --scale shrinks or grows every size (the tests use a small
// typical profile).
//   typical       30 transcripts, 100 MB
//   heavy         300 transcripts written today, 1.5 GB, and 10 000 older ones (earlier
//                 modification times, 20 KB each)
//   pathological  a 200 MB line with "usage" in a tool's output, a million short lines,
//                 lines that aren't UTF-8, unknown models and repeated replies

import fs from 'node:fs';
import path from 'node:path';

function parseArgs(argv) {
  const o = { profile: 'typical', now: Date.now(), seed: 1, scale: 1, folder: null };
  for (let i = 0; i < argv.length; ++i) {
    if (argv[i] === '--profile') o.profile = argv[++i];
    else if (argv[i] === '--now') o.now = Number(argv[++i]);
    else if (argv[i] === '--seed') o.seed = Number(argv[++i]);
    else if (argv[i] === '--scale') o.scale = Number(argv[++i]);
    else o.folder = argv[i];
  }
  if (!o.folder) throw new Error('no folder given');
  return o;
}

const options = parseArgs(process.argv.slice(2));

// mulberry32: small, fast and the same everywhere.
let state = options.seed >>> 0;
function random() {
  state = (state + 0x6d2b79f5) >>> 0;
  let t = state;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const between = (low, high) => low + Math.floor(random() * (high - low + 1));
const pick = (list) => list[Math.floor(random() * list.length)];
const hex = (n) => Array.from({ length: n }, () => '0123456789abcdef'[between(0, 15)]).join('');

const MODELS = [
  'claude-sonnet-4-5-20250929', 'claude-sonnet-4-5-20250929', 'claude-sonnet-4-5-20250929', 'claude-opus-4-1-20250805',
  'claude-opus-4-5', 'claude-haiku-4-5-20251001', 'claude-sonnet-4-6[1m]', 'claude-opus-4-7-preview',
];
const UNKNOWN = ['claude-3-opus-20240229', 'gpt-4o', '<synthetic>', 'claude-'];
const WORDS = ('the a of to in is that for it on with as was by this be are from or have an they which you one ' +
  'file test build function return value error line code read write change module thread lock usage').split(' ');
const prose = (bytes) => {
  const out = [];
  let n = 0;
  while (n < bytes) {
    const w = pick(WORDS);
    out.push(w);
    n += w.length + 1;
  }
  return out.join(' ');
};

function stamp(ms) {
  return new Date(ms).toISOString();
}

let replyNumber = 0;
function usage() {
  const u = {
    input_tokens: between(1, 40),
    cache_creation_input_tokens: between(0, 20000),
    cache_read_input_tokens: between(0, 200000),
    output_tokens: between(1, 4000),
    service_tier: 'standard',
  };
  const five = between(0, u.cache_creation_input_tokens);
  if (random() < 0.8) u.cache_creation = { ephemeral_5m_input_tokens: five, ephemeral_1h_input_tokens: u.cache_creation_input_tokens - five };
  if (random() < 0.05) u.speed = 'fast';
  return u;
}

// One reply of the model: one line per content block, all with the same ids, as Claude Code
// writes them.
function reply(at, model) {
  const id = 'msg_' + hex(24);
  const request = 'req_' + hex(24);
  ++replyNumber;
  const blocks = between(1, 3);
  const u = usage();
  const lines = [];
  for (let b = 0; b < blocks; ++b) {
    const content = random() < 0.5
      ? [{ type: 'text', text: prose(between(40, 1500)) }]
      : [{ type: 'tool_use', id: 'toolu_' + hex(24), name: 'Bash', input: { command: prose(between(10, 200)) } }];
    lines.push(JSON.stringify({
      parentUuid: hex(32), isSidechain: false, userType: 'external', cwd: '/home/someone/project',
      sessionId: hex(32), version: '2.0.0', gitBranch: 'main',
      message: { id, type: 'message', role: 'assistant', model, content, stop_reason: null, stop_sequence: null, usage: u },
      requestId: request, type: 'assistant', uuid: hex(32), timestamp: stamp(at),
    }));
  }
  return lines;
}

function userLine(at, text) {
  return JSON.stringify({
    parentUuid: hex(32), isSidechain: false, type: 'user', message: { role: 'user', content: text },
    uuid: hex(32), timestamp: stamp(at),
  });
}

// A tool's output; now and then its result object carries a "usage" member of its own.
function toolResult(at, bytes) {
  const line = {
    parentUuid: hex(32), type: 'user',
    message: { role: 'user', content: [{ tool_use_id: 'toolu_' + hex(24), type: 'tool_result', content: prose(bytes) }] },
    uuid: hex(32), timestamp: stamp(at),
  };
  if (random() < 0.3) line.toolUseResult = { stdout: 'ok', usage: { calls: between(1, 9) } };
  return JSON.stringify(line);
}

// A session's lines until about `bytes`, stamped between `from` and `to`.
function session(bytes, from, to) {
  const lines = [];
  let size = 0;
  let at = from;
  const step = Math.max(1, Math.floor((to - from) / Math.max(1, bytes / 3000)));
  while (size < bytes) {
    at = Math.min(to, at + between(1, 2 * step));
    const kind = random();
    let out;
    if (kind < 0.15) out = [userLine(at, prose(between(20, 600)))];
    else if (kind < 0.45) out = [toolResult(at, between(100, 12000))];
    else out = reply(at, pick(MODELS));
    for (const line of out) {
      lines.push(line);
      size += line.length + 1;
    }
  }
  return lines.join('\n') + '\n';
}

function write(file, text, mtime) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, text);
  if (mtime !== undefined) fs.utimesSync(file, mtime / 1000, mtime / 1000);
}

const projects = path.join(options.folder, 'projects');
const now = options.now;
const hour = 3600000;
const scaled = (n) => Math.max(1, Math.round(n * options.scale));

function todays(count, totalBytes) {
  for (let i = 0; i < count; ++i) {
    const project = 'project-' + (i % 7);
    const from = now - between(1, 30) * hour;
    write(path.join(projects, project, hex(8) + '-' + i + '.jsonl'), session(totalBytes / count, from, now));
  }
}

if (options.profile === 'typical') {
  todays(30, scaled(100e6));
} else if (options.profile === 'heavy') {
  todays(300, scaled(1500e6));
  const older = Math.max(1, Math.round(10000 * Math.min(1, options.scale)));
  for (let i = 0; i < older; ++i) {
    const day = between(2, 90);
    const end = now - day * 24 * hour;
    write(path.join(projects, 'old-' + (i % 40), hex(8) + '-' + i + '.jsonl'), session(20000, end - 2 * hour, end), end);
  }
} else if (options.profile === 'pathological') {
  const folder = path.join(projects, 'odd');
  fs.mkdirSync(folder, { recursive: true });
  // One enormous line whose tool output holds "usage": read whole and parsed.
  const big = fs.openSync(path.join(folder, 'big-line.jsonl'), 'w');
  fs.writeSync(big, '{"type":"user","timestamp":"' + stamp(now - hour) + '","toolUseResult":{"usage":{"calls":1},"stdout":"');
  const block = Buffer.alloc(1 << 20, 'abcdefgh ');
  for (let left = scaled(200e6); left > 0; left -= block.length) fs.writeSync(big, block, 0, Math.min(block.length, left));
  fs.writeSync(big, '"}}\n');
  for (const line of reply(now - hour, 'claude-sonnet-4-5')) fs.writeSync(big, line + '\n');
  fs.closeSync(big);
  // A million short lines, half of them mentioning "usage".
  const short = [];
  for (let i = 0; i < scaled(1e6); ++i) short.push(i % 2 ? '{"type":"progress","n":' + i + '}' : '{"usage":' + i + '}');
  write(path.join(folder, 'short-lines.jsonl'), short.join('\n') + '\n');
  // Replies that don't count and replies repeated across files.
  const odd = [];
  for (let i = 0; i < scaled(20000); ++i) {
    const at = now - between(1, 20) * hour;
    const kind = i % 4;
    if (kind === 0) {
      const line = reply(at, 'claude-sonnet-4-5')[0];
      odd.push(line.slice(0, 40) + '\xff\xfe' + line.slice(40));
    } else if (kind === 1) {
      odd.push(...reply(at, pick(UNKNOWN)));
    } else {
      odd.push(...reply(at, pick(MODELS)));
    }
  }
  // Every other character is ASCII, so latin1 writes the two bytes as they are: not UTF-8.
  const bytes = Buffer.from(odd.join('\n') + '\n', 'latin1');
  write(path.join(folder, 'odd-a.jsonl'), bytes);
  // The same replies again in a second file: each counts once.
  write(path.join(folder, 'odd-b.jsonl'), bytes);
} else {
  throw new Error('unknown profile ' + options.profile);
}
