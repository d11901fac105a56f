#!/bin/sh
# Resident memory of the real executable while it reads outside documents of any size.
#   account SIZE: Claude Code's `.claude.json` of SIZE bytes (300M, 1G, as truncate takes them):
#                 a history of empty lists with the account after it, read by the usage pass at
#                 start-up. The reading should stay near one piece of the file whatever its size.
#   hook:         one `/hook` body of 32 MiB, every entry a background task of its own, posted to
#                 the hook server. What the body cost should be given back once it is read.
#   burst COUNT GAP: COUNT PostToolUse bodies of about 1.2 MB (a file the agent read), posted one
#                 after another, GAP seconds apart (default 0): minor page faults and processor time
#                 of the whole executable a post, then resident memory right after and 2 s later. A
#                 run should reuse its pages rather than fault them in again for every body.
# The file is made in a temporary folder and removed afterwards.
# Usage: bench/outside_memory.sh [path/to/mirevane] [account SIZE|hook|burst COUNT GAP]
set -eu
exe=${1:-build/release/mirevane}
case=${2:-hook}
size=${3:-300M}
home=$(mktemp -d)
pid=
trap 'if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi; rm -rf "$home"' EXIT
mkdir -p "$home/config/com.mirevane.app" "$home/state/com.mirevane.app" "$home/data" "$home/run" "$home/claude"
chmod 700 "$home/run"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
settings='"startWithWindows": false, "autoUpdate": false, "weather": false, "rates": false, "upNext": false'
case $case in
account)
    printf '{%s, "claudeUsage": true}' "$settings" >"$home/config/com.mirevane.app/settings.json"
    file="$home/claude/.claude.json"
    truncate -s "$size" "$file"
    bytes=$(wc -c <"$file")
    # "[]," over and over, then the account: the same size as the truncated file, give or take.
    { printf '{"projects":['; yes '[],' | tr -d '\n' | head -c $(((bytes - 64) / 3 * 3)); printf '[]],"oauthAccount":{"planDisplayName":"Max"}}\n'; } >"$file"
    bytes=$(wc -c <"$file")
    ;;
burst)
    printf '{%s, "claudeAgents": true}' "$settings" >"$home/config/com.mirevane.app/settings.json"
    ;;
hook)
    printf '{%s, "claudeAgents": true}' "$settings" >"$home/config/com.mirevane.app/settings.json"
    body="$home/body.json"
    awk 'BEGIN {
        limit = 33554432 - 16
        head = "{\"session_id\":\"s\",\"hook_event_name\":\"Notification\",\"background_tasks\":["
        printf "%s", head
        n = length(head)
        for (i = 0; ; i++) {
            entry = (i ? "," : "") "{\"id\":\"" i "\"}"
            if (n + length(entry) + 2 > limit) break
            printf "%s", entry
            n += length(entry)
        }
        printf "]}"
    }' >"$body"
    ;;
*) echo "unknown case: $case" >&2; exit 2 ;;
esac
env -i PATH="$PATH" HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
    XDG_STATE_HOME="$home/state" XDG_RUNTIME_DIR="$home/run" CLAUDE_CONFIG_DIR="$home/claude" \
    MIREVANE_HOOK_PORT="$port" "$exe" 2>"$home/stderr.txt" &
pid=$!
status() { awk -v f="$1:" '$1 == f {print int($2 / 1024)}' "/proc/$pid/status"; }
wait_for() {
    i=0
    until eval "$1"; do
        i=$((i + 1))
        if [ "$i" -gt 600 ]; then echo "$2" >&2; cat "$home/stderr.txt" >&2; exit 1; fi
        sleep 0.1
    done
}
case $case in
account)
    wait_for '[ "$(awk "/^rchar:/ {print \$2}" /proc/$pid/io)" -ge "$bytes" ]' "the account file wasn't read"
    sleep 2
    echo "account file of $((bytes / 1048576)) MiB: peak resident $(status VmHWM) MiB, now $(status VmRSS) MiB"
    ;;
hook)
    token_file="$home/config/com.mirevane.app/hook-token"
    wait_for '[ -s "$token_file" ] && curl -s -o /dev/null "http://127.0.0.1:$port/"' "the hook server didn't start"
    sleep 2
    before=$(status VmRSS)
    answer=$(curl -s -o /dev/null -w '%{http_code}' -H "X-Mirevane-Token: $(cat "$token_file")" \
        -H 'Content-Type: application/json' --data-binary @"$body" "http://127.0.0.1:$port/hook")
    sleep 2
    echo "hook body of $(($(wc -c <"$body") / 1048576)) MiB answered $answer: resident $before MiB before," \
        "peak $(status VmHWM) MiB, $(status VmRSS) MiB 2 s after"
    sleep 8
    echo "10 s after: $(status VmRSS) MiB"
    ;;
burst)
    token_file="$home/config/com.mirevane.app/hook-token"
    wait_for '[ -s "$token_file" ] && curl -s -o /dev/null "http://127.0.0.1:$port/"' "the hook server didn't start"
    python3 - "$port" "$(cat "$token_file")" "${3:-200}" "${4:-0}" "$pid" <<'PY'
import os, socket, sys, time
port, token, count, gap, pid = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), float(sys.argv[4]), sys.argv[5]
lines = []
while sum(map(len, lines)) < 1150000:
    n = len(lines) + 1
    lines.append('    const auto value = lookup(\\"key_%d\\", table[%d]);  // \\t tab, \\"quoted\\"\\n' % (n, n))
content = ''.join(lines)
path = '/home/me/project/src/generated_table.cpp'
def body(k):
    return ('{"session_id":"8f0c4f3e-7d2a-4b5e-9c61-2f3a4b5c6d7e","transcript_path":"/home/me/.claude/projects/'
            '-home-me-project/8f0c4f3e-7d2a-4b5e-9c61-2f3a4b5c6d7e.jsonl","cwd":"/home/me/project",'
            '"permission_mode":"default","hook_event_name":"PostToolUse","tool_name":"Read",'
            '"tool_input":{"file_path":"%s"},"tool_response":{"type":"text","file":{"filePath":"%s",'
            '"content":"%s","numLines":%d,"startLine":1,"totalLines":%d}},"tool_use_id":"toolu_01%022d"}'
            % (path, path, content, len(lines), len(lines), k)).encode()
def post(k):
    b = body(k)
    head = ('POST /hook HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nX-Mirevane-Token: %s\r\nContent-Type: '
            'application/json\r\nContent-Length: %d\r\n\r\n' % (port, token, len(b))).encode()
    with socket.create_connection(('127.0.0.1', port)) as s:
        s.sendall(head + b)
        answer = b''.join(iter(lambda: s.recv(4096), b''))
    if not answer.startswith(b'HTTP/1.1 204 '):
        sys.exit('a post was refused: %r' % answer[:40])
def counts():
    fields = open('/proc/%s/stat' % pid).read().rsplit(')', 1)[1].split()
    return int(fields[7]), int(fields[11]) + int(fields[12])  # minor faults, user and system ticks
def resident():
    return next(int(l.split()[1]) // 1024 for l in open('/proc/%s/status' % pid) if l.startswith('VmRSS:'))
post(0)
time.sleep(2)
before = counts()
for k in range(1, count + 1):
    post(k)
    time.sleep(gap)
after = counts()
held = resident()
time.sleep(2)
print('%d posts of %d bytes, %g s apart: %.1f minor page faults and %.2f ms of processor time a post; '
      'resident %d MiB after, %d MiB 2 s later'
      % (count, len(body(0)), gap, (after[0] - before[0]) / count,
         (after[1] - before[1]) * 1000 / os.sysconf('SC_CLK_TCK') / count, held, resident()))
PY
    ;;
esac
