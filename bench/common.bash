# Helpers shared by the bench/*.sh scripts; sourced, not a benchmark of its own.

# One result line for bench/run-all's table:
#   bench_line <hot path> <ours> <peer or -> <ratio or -> <goal text> <yes|no>
# A "|" inside a field would split it: the summary would read a figure where the
# verdict stands and count the row as missed. It is written as "¦".
bench_line() {
  local fields=() field
  for field in "$1" "$2" "$3" "$4" "$5" "$6"; do fields+=("${field//|/¦}"); done
  printf 'BENCH|%s|%s|%s|%s|%s|%s\n' "${fields[@]}"
}

# yes when the first number is at most (at_most) or at least (at_least) the second.
at_most() { [ "$(echo "$1 <= $2" | bc -l)" = 1 ] && echo yes || echo no; }
at_least() { [ "$(echo "$1 >= $2" | bc -l)" = 1 ] && echo yes || echo no; }

# A number with a fixed count of decimals.
decimals() { printf "%.${2}f" "$1"; }

# The size a benchmark uses by default: the quick one, so that `make bench` runs every
# benchmark in a few minutes, or the full one with QB_BENCH_FULL=1 (the sizes the goals
# were set for). An explicit variable of the script's own overrides both.
#   bench_size <full> <quick>
bench_size() {
  if [ "${QB_BENCH_FULL:-0}" = 1 ]; then echo "$1"; else echo "$2"; fi
}

# The tree of the search benchmarks: directories of 40 entries, the first four of them
# directories, filled breadth first; files of a few hundred bytes to 4 KiB named
# file<N> with the suffixes .c, .h, .txt, .o and .md in turn, one in 97 holding the
# needle "findme-needle". It ends at <entries> entries, or once it holds <files> files.
#   search_tree <root> <entries> [files]
search_tree() {
  python3 - "$1" "$2" "${3:-0}" <<'PY'
import os, sys
root, entries, files = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
os.makedirs(root)
made = 0
queue = [root]
suffixes = [".c", ".h", ".txt", ".o", ".md"]
i = 0
while made < entries and (files == 0 or i < files):
    parent = queue.pop(0)
    for k in range(40):
        if made >= entries or (files and i >= files):
            break
        if k < 4:
            d = os.path.join(parent, "dir%02d" % k)
            os.mkdir(d)
            queue.append(d)
        else:
            name = os.path.join(parent, "file%06d%s" % (i, suffixes[i % len(suffixes)]))
            body = (b"int value_%d = %d;\n" % (i, i)) * (1 + (i * 7) % 200)
            if i % 97 == 0:
                body += b"/* findme-needle */\n"
            with open(name, "wb") as f:
                f.write(body)
            i += 1
        made += 1
PY
}

# A throw-away sshd on 127.0.0.1 for the SFTP benchmarks: its own host key and config,
# key login for a user that exists only through nss_wrapper, its home in <work>/home.
#   start_bench_sshd <work> <user> [extra sshd_config line...]
# Sets bench_sshd_port and bench_sshd_pid (the caller ends it), and leaves the client key
# in <work>/keys/id_ed25519 and the host key in <work>/host_ed25519.pub. The sshd gets a
# parent-death signal, so it ends with the script however the script ends.
start_bench_sshd() {
  local work="$1" user="$2"
  shift 2
  mkdir -p "$work/home" "$work/keys"
  # sshd as root needs its privilege separation directory, gone after a reboot
  if [ "$(id -u)" = 0 ]; then mkdir -p /run/sshd; fi
  ssh-keygen -q -t ed25519 -N "" -f "$work/host_ed25519"
  ssh-keygen -q -t ed25519 -N "" -f "$work/keys/id_ed25519"
  cp "$work/keys/id_ed25519.pub" "$work/authorized_keys"
  { cat /etc/passwd; echo "$user:x:$(id -u):$(id -g):bench:$work/home:/bin/sh"; } >"$work/passwd"
  cp /etc/group "$work/group"
  bench_sshd_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  {
    cat <<CFG
ListenAddress 127.0.0.1
Port $bench_sshd_port
HostKey $work/host_ed25519
PidFile none
AuthorizedKeysFile $work/authorized_keys
StrictModes no
UsePAM no
PermitRootLogin yes
PasswordAuthentication no
AllowUsers $user
CFG
    local line
    for line in "$@"; do echo "$line"; done
    echo "Subsystem sftp internal-sftp"
  } >"$work/sshd_config"
  LD_PRELOAD=/usr/lib/x86_64-linux-gnu/libnss_wrapper.so NSS_WRAPPER_PASSWD="$work/passwd" \
    NSS_WRAPPER_GROUP="$work/group" setpriv --pdeathsig TERM /usr/sbin/sshd -D -E "$work/sshd.log" \
    -f "$work/sshd_config" &
  bench_sshd_pid=$!
  local _
  for _ in $(seq 100); do
    python3 -c "import socket; socket.create_connection(('127.0.0.1',$bench_sshd_port),1)" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "the benchmark sshd did not start: $(cat "$work/sshd.log")" >&2
  return 1
}

# New TLS handshakes per second that `openssl s_time -new` makes against an `openssl
# s_server` on 127.0.0.1 for $2 seconds, both with the certificates under $1/server and
# $1/client and the TLS options in the caller's array "tls"; the server's pid is added to
# the caller's array "pids" for its clean-up.
openssl_handshake_rate() {
    local dir=$1 seconds=$2 port out
    port=$(free_port)
    setpriv --pdeathsig TERM openssl s_server -accept "127.0.0.1:$port" "${tls[@]}" -cert "$dir/server/cert.pem" \
        -key "$dir/server/key.pem" -Verify 1 -quiet < /dev/null > /dev/null 2>&1 &
    pids+=($!)
    wait_port "$port"
    out=$(openssl s_time -connect "127.0.0.1:$port" -new -cert "$dir/client/cert.pem" -key "$dir/client/key.pem" \
        -time "$seconds" 2>/dev/null | grep 'real seconds' | head -1)
    kill "${pids[-1]}" 2>/dev/null || true
    # "N connections in T real seconds, ..."
    echo "$out" | awk '{print $1 / $4}'
}
