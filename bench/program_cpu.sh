# Sourced by the processor-time scripts: a home of its own for the real executable, its start
# with nothing of the caller's environment, and the processor time it uses over a while.

# $home: a fresh home with the program's folders and settings.json holding $1.
make_home() {
    home=$(mktemp -d)
    mkdir -p "$home/config/com.mirevane.app" "$home/state/com.mirevane.app" "$home/data" "$home/run"
    chmod 700 "$home/run"
    printf '%s' "$1" >"$home/config/com.mirevane.app/settings.json"
}

# Starts the executable $1 in $home, with the NAME=value pairs that follow; $pid is its id.
start_program() {
    program=$1
    shift
    env -i PATH="$PATH" HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
        XDG_STATE_HOME="$home/state" XDG_RUNTIME_DIR="$home/run" CLAUDE_CONFIG_DIR="$home/claude" \
        "$@" "$program" 2>"$home/stderr.txt" &
    pid=$!
}

cpu() { awk '{print $14 + $15}' "/proc/$pid/stat"; }

# The program's processor time over $1 seconds, the share of one core with $2 decimals; $ticks
# is left holding the clock ticks a second.
processor_time() {
    ticks=$(getconf CLK_TCK)
    before=$(cpu)
    sleep "$1"
    after=$(cpu)
    awk -v used=$((after - before)) -v hz="$ticks" -v s="$1" -v digits="$2" \
        'BEGIN { printf "processor time over %d s: %.2f s (%." digits "f %% of one core)\n", s, used / hz, used * 100 / hz / s }'
}
