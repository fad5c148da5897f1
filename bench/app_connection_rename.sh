#!/usr/bin/env bash
# Renaming one of 1,000 saved connections from the connection manager, with the real
# settings file and gnome-keyring on a private session bus (see app_connection_rename.cpp):
#   the rename (password load, settings merge and atomic write, keyring move), median of
#   RUNS runs (default 9)                         goal: under 300 ms
#   the longest UI-thread stall meanwhile (1 ms timer probe)      goal: at most 16 ms
# The peer does the same work with stock tools in the same run: secret-tool looks the
# password up, stores it under the new name and clears the old one, and Python rewrites
# the settings file through tomllib and an atomic replace; its median is shown beside
# ours. The list holds 1,000 connections (the goal's size) by default and with
# QB_BENCH_FULL=1; COUNT sets it directly.
set -euo pipefail
. "$(cd "$(dirname "$0")" && pwd)/common.bash"
build_dir="${1:-build-bench}"
exe="$(cd "$build_dir" && pwd)/bench/bench_app_connection_rename"
runs="${RUNS:-9}"
count="${COUNT:-$(bench_size 1000 1000)}"
for tool in dbus-daemon gnome-keyring-daemon secret-tool python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps installs it)"; exit 1; }
done

work="$(mktemp -d /tmp/qb-bench-connection-rename-XXXXXX)"
bus_pid=""
keyring_pid=""
cleanup() {
  [ -z "$keyring_pid" ] || kill -TERM -- "-$keyring_pid" 2>/dev/null || true
  [ -z "$bus_pid" ] || kill -TERM -- "-$bus_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The keyring on a bus of its own, in a home of its own.
mkdir -p "$work/home" "$work/run" "$work/config"
chmod 700 "$work/run"
export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_RUNTIME_DIR="$work/run"
cat >"$work/bus.conf" <<'CONF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN" "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy></busconfig>
CONF
setsid setpriv --pdeathsig TERM dbus-daemon --config-file="$work/bus.conf" --print-address=1 --nofork >"$work/bus" 2>/dev/null &
bus_pid=$!
for _ in $(seq 100); do [ -s "$work/bus" ] && break; sleep 0.05; done
DBUS_SESSION_BUS_ADDRESS="$(head -n1 "$work/bus")"
export DBUS_SESSION_BUS_ADDRESS
printf 'keyring-password' | setsid setpriv --pdeathsig TERM gnome-keyring-daemon --unlock --components=secrets \
  --foreground >"$work/keyring.log" 2>&1 &
keyring_pid=$!
ready=0
for _ in $(seq 100); do
  if printf 'x' | secret-tool store --label=probe service qb-bench account probe 2>/dev/null; then
    ready=1
    break
  fi
  sleep 0.1
done
[ "$ready" -eq 1 ] || { echo "the keyring did not start"; cat "$work/keyring.log"; exit 1; }

# Ours: stores the connections and their passwords, then renames one RUNS times.
ours="$("$exe" "$work/config" "$count" "$runs" | tail -n1)"
read -r ours_ms ours_max_ms stall_ms stall_busy_ms <<<"$ours"

# The peer on the same keyring (now holding every password) and the same file, renaming
# the connection after the one ours renamed.
middle=$(printf 'server-%04d' $((count / 2 + 1)))
peer_once() { # from to
  local from="$1" to="$2" password
  password="$(secret-tool lookup service 'QuillBarrow FTP' account "$from")"
  printf '%s' "$password" | secret-tool store --label="QuillBarrow FTP $to" service 'QuillBarrow FTP' account "$to"
  secret-tool clear service 'QuillBarrow FTP' account "$from"
  python3 - "$work/config/settings.toml" "$from" "$to" <<'PY'
import os, sys, tomllib
path, old, new = sys.argv[1:4]
with open(path, "rb") as f:
    data = tomllib.load(f)
def quote(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'
def value(v):
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, (int, float)):
        return str(v)
    if isinstance(v, list):
        return "[" + ", ".join(value(x) for x in v) + "]"
    return quote(str(v))
lines = []
def table(prefix, t):
    scalars = {k: v for k, v in t.items() if not isinstance(v, dict) and not (isinstance(v, list) and v and isinstance(v[0], dict))}
    if prefix:
        lines.append("[%s]" % prefix)
    for k, v in scalars.items():
        lines.append("%s = %s" % (k, value(v)))
    for k, v in t.items():
        name = prefix + "." + k if prefix else k
        if isinstance(v, dict):
            table(name, v)
        elif isinstance(v, list) and v and isinstance(v[0], dict):
            for item in v:
                if item.get("name") == old:
                    item["name"] = new
                lines.append("[[%s]]" % name)
                for ik, iv in item.items():
                    lines.append("%s = %s" % (ik, value(iv)))
table("", data)
tmp = path + ".tmp"
with open(tmp, "w") as f:
    f.write("\n".join(lines) + "\n")
    f.flush()
    os.fsync(f.fileno())
os.replace(tmp, path)
PY
}
now() { date +%s.%N; }
peer_times=()
for run in $(seq "$runs"); do
  if [ $((run % 2)) -eq 1 ]; then from="$middle"; to=peer-renamed; else from=peer-renamed; to="$middle"; fi
  t0=$(now); peer_once "$from" "$to"; t1=$(now)
  peer_times+=("$(echo "($t1 - $t0) * 1000" | bc -l)")
done
peer_ms="$(printf '%s\n' "${peer_times[@]}" | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}')"
ratio=$(echo "$ours_ms / $peer_ms" | bc -l)

printf "rename of one of %s connections: ours %.1f ms (max %.1f)   secret-tool + tomllib %.1f ms   ratio %.2f (goal < 300 ms)\n" \
  "$count" "$ours_ms" "$ours_max_ms" "$peer_ms" "$ratio"
printf "longest UI-thread stall during the renames: %.1f ms, the UI thread busy %.1f ms of it (goal <= 16)\n" \
  "$stall_ms" "$stall_busy_ms"
bench_line "connection manager rename, $count connections with keyring" "$(decimals "$ours_ms" 1) ms" \
  "$(decimals "$peer_ms" 1) ms secret-tool + tomllib" "$(decimals "$ratio" 2)" "< 300 ms, median of $runs" \
  "$(at_most "$ours_ms" 300)"
bench_line "connection manager rename: longest UI-thread stall" \
  "$(decimals "$stall_ms" 1) ms (UI thread busy $(decimals "$stall_busy_ms" 1) ms of it)" "-" "-" \
  "<= 16 ms" "$(at_most "$stall_ms" 16)"
