# Two program instances, A and B, each in a network namespace of its own (made by
# tests/support/lan-netns.sh) on one private Xvfb display, each with its own HOME,
# QUILLBARROW_CONFIG_DIR and session bus with an unlocked gnome-keyring. Sourced by the
# LAN checks under scripts/; they set root, program, node and netns first, and SCREEN
# (the Xvfb screen size) when they want another than 1280x800.
# What the windows show is read through each side's accessibility bus (AT-SPI), as a
# screen reader hears it, never by OCR of the screen: the functions below that read words
# take the widgets' own names and texts, on the bus of the side whose program made the
# window.

lan_tools=(Xvfb xdotool xdpyinfo xwininfo xwd xwdtopnm pnmtopng dbus-daemon dbus-send
  gnome-keyring-daemon secret-tool sha256sum ip setpriv base64 xxd)
for tool in "${lan_tools[@]}"; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps installs it)"; exit 1; }
done
[ -x /usr/libexec/at-spi-bus-launcher ] || { echo "missing at-spi-bus-launcher (scripts/install-deps installs at-spi2-core)"; exit 1; }
/usr/bin/python3 -c 'import gi; gi.require_version("Atspi", "2.0")' 2>/dev/null ||
  { echo "missing Debian's python3-gi with gir1.2-atspi-2.0 (scripts/install-deps installs them)"; exit 1; }
. "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/window-check.bash"
if [ "$(id -u)" != 0 ] || ! ip netns list >/dev/null 2>&1 || [ ! -d /media ]; then
  echo "SKIP: needs root, ip netns and /media"
  exit 0
fi

work="$(mktemp -d)"
chmod 755 "$work"
pids=()
net_pid=""
# Every process runs in a process group of its own with a parent-death signal and is
# ended as a group here, so none outlives the script; the network goes with lan-netns.sh.
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -KILL -- "-$pid" 2>/dev/null || true; done
  exec 4>&- 2>/dev/null || true
  if [ -n "$net_pid" ]; then
    for _ in $(seq 100); do kill -0 "$net_pid" 2>/dev/null || break; sleep 0.1; done
    kill -TERM -- "-$net_pid" 2>/dev/null || true
  fi
  sleep 0.2
  rm -rf "$work"
}
trap cleanup EXIT

# QB_FAIL_DIR keeps the screen, what each shown window had on its accessibility bus
# (window-ID.txt) and both configuration folders of a failed run.
fail() {
  local id _
  echo "FAIL: $*"
  if [ -n "${QB_FAIL_DIR:-}" ]; then
    mkdir -p "$QB_FAIL_DIR"
    xwd -silent -root | xwdtopnm 2>/dev/null | pnmtopng >"$QB_FAIL_DIR/screen.png" 2>/dev/null || true
    while read -r id _; do
      side_a11y a11y_dump "$id" >"$QB_FAIL_DIR/window-$id.txt" 2>/dev/null || true
    done < <(screen_windows 2>/dev/null || true)
    cp "$work"/*.png "$QB_FAIL_DIR"/ 2>/dev/null || true
    cp -r "$work/A/config" "$QB_FAIL_DIR/configA" 2>/dev/null || true
    cp -r "$work/B/config" "$QB_FAIL_DIR/configB" 2>/dev/null || true
  fi
  for side in A B; do
    echo "--- program $side log"
    cat "$work/$side/program.log" 2>/dev/null || true
    echo "--- transfers.log of $side"
    tail -n 30 "$work/$side/config/logs/transfers.log" 2>/dev/null || true
  done
  exit 1
}

wait_line() { # file, pattern, seconds
  for _ in $(seq $(($3 * 10))); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}

# The network of two nodes, ns_a (192.0.2.1) and ns_b (192.0.2.2), or with 3 a third,
# ns_c (192.0.2.3).
start_network() { # [nodes]
  mkfifo "$work/net.in"
  setsid setpriv --pdeathsig TERM "$netns" "lpp$$" "${1:-2}" <"$work/net.in" >"$work/net.out" 2>&1 &
  net_pid=$!
  exec 4>"$work/net.in"
  for _ in $(seq 200); do grep -q '^ready ' "$work/net.out" 2>/dev/null && break; sleep 0.1; done
  grep -q '^ready ' "$work/net.out" || { echo "SKIP: no test network: $(cat "$work/net.out")"; exit 0; }
  read -r _ _ ns_a ns_b ns_c <"$work/net.out"
}

start_xvfb() {
  exec 3>"$work/display"
  setsid setpriv --pdeathsig TERM Xvfb -displayfd 3 -screen 0 "${SCREEN:-1280x800}x24" -nolisten tcp \
    >"$work/xvfb.log" 2>&1 &
  pids+=($!)
  exec 3>&-
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
  export DISPLAY=":$(head -n1 "$work/display")"
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
}

# A side's folders, session bus and keyring; the bus listens on a socket file, which the
# program reaches from its namespace (abstract sockets stay in theirs). With a sync key
# file (64 hexadecimal digits) the keyring holds that settings-sync key.
prepare_side() { # side, [sync key file]
  local side="$1" dir="$work/$1"
  mkdir -p "$dir/home" "$dir/run" "$dir/config" "$dir/tmp" "$dir/share"
  chmod 700 "$dir/run"
  printf '%s\n' '<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN" "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">' \
    "<busconfig><type>session</type><listen>unix:dir=$dir/run</listen>" \
    '<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy></busconfig>' \
    >"$dir/bus.conf"
  setsid setpriv --pdeathsig TERM dbus-daemon --config-file="$dir/bus.conf" --print-address=1 --nofork \
    >"$dir/bus" 2>/dev/null &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$dir/bus" ] && break; sleep 0.05; done
  [ -s "$dir/bus" ] || fail "no session bus for $side"
  # The side's accessibility bus: at-spi-bus-launcher names itself org.a11y.Bus on the
  # side's session bus and puts the bus's socket below the side's run folder, which the
  # program reaches from its namespace, as it does the session bus.
  local a11y=0
  DBUS_SESSION_BUS_ADDRESS="$(head -n1 "$dir/bus")" XDG_RUNTIME_DIR="$dir/run" start_a11y && a11y=1
  pids+=("$a11y_launcher_pid")
  [ "$a11y" -eq 1 ] || fail "no accessibility bus for $side"
  printf 'keyring-password' | HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" \
    DBUS_SESSION_BUS_ADDRESS="$(head -n1 "$dir/bus")" \
    setsid setpriv --pdeathsig TERM gnome-keyring-daemon --unlock --components=secrets --foreground \
    >"$dir/keyring.log" 2>&1 &
  pids+=($!)
  local key="" stored=0 service='QuillBarrow Sync' account=fingerprint-key
  if [ -n "${2:-}" ]; then
    key="$(xxd -r -p "$2" | base64 -w0)"
  else
    # Without a key, an item of no meaning shows that the keyring answers.
    key=probe
    service='QuillBarrow Probe'
    account=probe
  fi
  for _ in $(seq 100); do
    if printf '%s' "$key" | HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" \
      DBUS_SESSION_BUS_ADDRESS="$(head -n1 "$dir/bus")" \
      secret-tool store --label="$service" service "$service" account "$account" 2>/dev/null; then
      stored=1
      break
    fi
    sleep 0.1
  done
  [ "$stored" -eq 1 ] || fail "$side's keyring does not answer"
}

# The program in the side's network namespace. ip netns exec gives it a mount namespace
# of its own, so A's share mounted under /media there is seen by A alone. Sets program_A
# or program_B.
start_program() { # side, namespace
  local side="$1" dir="$work/$1" mounts=""
  if [ "$side" = A ]; then
    mounts="mount -t tmpfs qbmedia /media && mkdir /media/share && mount --bind '$dir/share' /media/share && "
  fi
  setsid setpriv --pdeathsig KILL ip netns exec "$2" sh -c "${mounts}exec env HOME='$dir/home' \
    XDG_RUNTIME_DIR='$dir/run' TMPDIR='$dir/tmp' DBUS_SESSION_BUS_ADDRESS='$(head -n1 "$dir/bus")' \
    QUILLBARROW_CONFIG_DIR='$dir/config' DISPLAY='$DISPLAY' QT_QPA_PLATFORM=xcb LANG=en_US.UTF-8 \
    QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 '$program'" \
    >"$dir/program.log" 2>&1 &
  pids+=($!)
  eval "program_$side=$!"
}
stop_program() { # side
  local pid
  pid="$(eval echo "\$program_$1")"
  kill -TERM -- "-$pid" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
}
# A visible window of the process whose name matches.
window_of() { # pid, name pattern, [seconds]
  local id=""
  for _ in $(seq $((${3:-20} * 20))); do
    id="$(xdotool search --all --onlyvisible --pid "$1" --name "$2" 2>/dev/null | head -n1 || true)"
    [ -n "$id" ] && break
    sleep 0.05
  done
  echo "$id"
}

# --- what the windows show, read on the accessibility bus -------------------------------
# Each side's program puts its widgets on that side's accessibility bus. A window is read
# on the bus of the side whose program made it (by the window's process id): the reader
# (window-check.bash's a11y_*) asks org.a11y.Bus on that side's session bus for it. The
# functions keep the names and contracts the LAN checks have used.

# The side, A, B or C, whose program made the window; status 1 for a window of none (one
# that is gone, or not the programs').
side_of() { # window
  local pid side
  pid="$(xdotool getwindowpid "$1" 2>/dev/null || true)"
  [ -n "$pid" ] || return 1
  for side in A B C; do
    [ "$pid" = "$(eval echo "\${program_$side:-}")" ] && { echo "$side"; return 0; }
  done
  return 1
}
# Runs one of window-check.bash's readers (a11y_text, a11y_dump, a11y_at, a11y_box,
# a11y_press) on the window, with its side's session bus and run folder; status 1 for a
# window of no side.
side_a11y() { # reader, window, [arguments...]
  local side
  side="$(side_of "$2")" || return 1
  DBUS_SESSION_BUS_ADDRESS="$(head -n1 "$work/$side/bus")" XDG_RUNTIME_DIR="$work/$side/run" "$@"
}

# A window's text: the names, texts and descriptions of what it shows (scrolled into
# view), in the order of its widgets, on one line; "" while it is not on the bus.
read_window() { # window
  side_a11y a11y_text "$1" || true
}
# Where the first object the window shows whose name or text holds the word is, as
# screen "x y" (its centre); with exact=1 in the environment its name or text, or one of
# their words, is the word; with last=1 the last such object rather than the first; with
# role=ROLE (AT-SPI's name: "push button", "label"...) only objects of that role.
word_in() { # window, word
  side_a11y a11y_at "$1" "$2" || true
}
wait_word_in() { # seconds, window, word
  local at="" end=$((SECONDS + $1))
  while :; do
    at="$(word_in "$2" "$3")"
    [ -z "$at" ] && [ "$SECONDS" -lt "$end" ] || break
    sleep 0.2
  done
  echo "$at"
}
# The same object's box "left top width height" in the window's own pixels.
word_box_in() { # window, word
  side_a11y a11y_box "$1" "$2" || true
}

# The programs' shown windows, the topmost first, one a line: "id x y width height".
# Without a window manager the X server's stacking of the root's children is what the
# screen shows.
screen_windows() {
  local shown="" side pid id X Y WIDTH HEIGHT SCREEN WINDOW
  for side in A B C; do
    pid="$(eval echo "\${program_$side:-}")"
    [ -n "$pid" ] && shown+=" $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | tr '\n' ' ' || true)"
  done
  # xwininfo lists the children from the topmost down.
  for id in $(xwininfo -root -children 2>/dev/null | awk '$1 ~ /^0x[0-9a-f]+$/ { print $1 }'); do
    id=$((id))
    case " $shown " in *" $id "*) ;; *) continue ;; esac
    X=""
    eval "$(xdotool getwindowgeometry --shell "$id" 2>/dev/null || true)"
    [ -n "$X" ] && echo "$id $X $Y $WIDTH $HEIGHT"
  done
  return 0
}
# Where a word is on the screen, or in its part LEFT TOP WIDTH HEIGHT, as screen "x y":
# the centre of the first object holding it (exact=1 as for word_in) in the topmost of
# the programs' windows where no window above covers that point.
word_at() { # word, [left top width height]
  local id x y w h above="" at
  while read -r id x y w h; do
    at="$(side_a11y a11y_dump "$id" | awk -F'\t' -v want="$1" -v exact="${exact:-0}" -v above="$above" \
      -v part="${2:-} ${3:-} ${4:-} ${5:-}" "$a11y_holds_awk"'
      function inside(px, py, box,   b) {
        split(box, b, " ")
        return px >= b[1] && py >= b[2] && px < b[1] + b[3] && py < b[2] + b[4]
      }
      BEGIN { n = split(above, covers, ";") }
      holds($3) || holds($4) {
        split($2, r, " ")
        if (r[3] <= 0 || r[4] <= 0) next
        cx = int(r[1] + r[3] / 2); cy = int(r[2] + r[4] / 2)
        if (part != "   " && !inside(cx, cy, part)) next
        for (i = 1; i <= n; i++) if (covers[i] != "" && inside(cx, cy, covers[i])) next
        printf "%d %d\n", cx, cy; exit
      }' || true)"
    [ -n "$at" ] && { echo "$at"; return 0; }
    above+="$x $y $w $h;"
  done < <(screen_windows)
  return 0
}
wait_word() { # seconds, word, [left top width height]
  local end=$((SECONDS + $1)) at=""
  shift
  while :; do
    at="$(word_at "$@")"
    [ -z "$at" ] && [ "$SECONDS" -lt "$end" ] || break
    sleep 0.5
  done
  echo "$at"
}
# The text of every one of the programs' shown windows, the topmost first.
read_screen() {
  local id _ text="" 
  while read -r id _; do
    text+="$(read_window "$id") "
  done < <(screen_windows)
  echo "$text"
}
keys() {
  xdotool key --delay 150 "$@"
  sleep 0.5
}
click_at() { # "x y"
  local x y
  read -r x y <<<"$1"
  xdotool mousemove "$x" "$y" click 1
  sleep 0.3
}
# A shown window of the process, other than the one left out, whose text holds the text
# (a tooltip, a message). Sets popup_text and popup_id.
popup_with() { # pid, text, [seconds], [window to leave out]
  local id text end=$((SECONDS + ${3:-10}))
  popup_text=""
  popup_id=""
  while :; do
    for id in $(xdotool search --onlyvisible --pid "$1" 2>/dev/null || true); do
      [ "$id" = "${4:-}" ] && continue
      text="$(read_window "$id")"
      case "$text" in *"$2"*) popup_text="$text"; popup_id="$id"; return 0 ;; esac
    done
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.3
  done
}

# --- the pairing dialogs (SCREEN=2560x900: A on the left half, B on the right) ----------

# A window's text once it matches the glob pattern (read every 0.2 s until SECONDS have
# passed); prints the last text read and fails (status 1) when it never did.
wait_read() { # window, seconds, pattern
  local text="" end=$((SECONDS + $2))
  while :; do
    text="$(read_window "$1")"
    # shellcheck disable=SC2053
    [[ "$text" == *$3* ]] && { echo "$text"; return 0; }
    [ "$SECONDS" -lt "$end" ] || break
    sleep 0.2
  done
  echo "$text"
  return 1
}

# Both programs started, their main windows side by side and on their accessibility
# buses. Sets main_A and main_B.
start_side_by_side() {
  local side main
  start_program A "$ns_a"
  main_A="$(window_of "$program_A" '^QuillBarrow')"
  [ -n "$main_A" ] || fail "A showed no main window"
  start_program B "$ns_b"
  main_B="$(window_of "$program_B" '^QuillBarrow')"
  [ -n "$main_B" ] || fail "B showed no main window"
  xdotool windowsize "$main_A" 1270 880 windowmove "$main_A" 0 0
  xdotool windowsize "$main_B" 1270 880 windowmove "$main_B" 1290 0
  for side in A B; do
    main="$(eval echo "\$main_$side")"
    wait_read "$main" 30 QuillBarrow >/dev/null ||
      fail "$side's main window is not on its accessibility bus: $(read_window "$main")"
  done
}

# File > Settings..., the last header (Synchronization). Sets settings_<side>.
open_settings() { # side
  local side="$1" main pid id press
  main="$(eval echo "\$main_$side")"
  pid="$(eval echo "\$program_$side")"
  xdotool windowfocus --sync "$main"
  wait_focus "$main" || true
  keys alt+f
  keys s
  id="$(window_of "$pid" '^Settings$' 15)"
  [ -n "$id" ] || fail "File > Settings... opened no Settings window on $side"
  # The list of sections has the keyboard once the window has it; End selects the last.
  for press in 1 2 3; do
    wait_focus "$id" || true
    keys End
    wait_read "$id" 10 "Settings file and computers on the local network" >/dev/null && break
    [ "$press" -lt 3 ] || fail "End did not show $side's Synchronization section: $(read_window "$id")"
  done
  eval "settings_$side=$id"
}

# A button in the settings window's page, with the wheel over the page until it shows
# (the LAN section ends the page). Prints its "x y" on the screen.
scrolled_to() { # window, exact word of the button's name
  local at="" X Y WIDTH HEIGHT SCREEN WINDOW end=$((SECONDS + 30))
  eval "$(xdotool getwindowgeometry --shell "$1")"
  while :; do
    at="$(exact=1 role="push button" word_in "$1" "$2")"
    [ -z "$at" ] && [ "$SECONDS" -lt "$end" ] || break
    xdotool mousemove "$((X + WIDTH * 2 / 3))" "$((Y + HEIGHT / 2))" click --repeat 5 5
    sleep 0.2
  done
  echo "$at"
}

# On both, Settings > Synchronization > "Pair a Computer..." (File > Settings... first
# unless settings_<side> is set); each dialog lists the other computer. Sets settings_A,
# settings_B, pairing_A and pairing_B.
open_pairing_both() {
  local side settings at id text other
  for side in A B; do
    # A settings window still open from before is used again.
    if [ -z "$(eval echo "\${settings_$side:-}")" ]; then
      open_settings "$side"
    fi
    settings="$(eval echo "\$settings_$side")"
    at="$(scrolled_to "$settings" Computer...)"
    [ -n "$at" ] || fail "no Pair a Computer... button on $side: $(read_window "$settings")"
    click_at "$at"
    id="$(window_of "$(eval echo "\$program_$side")" '^Pair' 20)"
    [ -n "$id" ] || fail "no pairing dialog on $side"
    eval "pairing_$side=$id"
  done
  xdotool windowmove "$pairing_A" 100 100
  xdotool windowmove "$pairing_B" 1390 100
  for side in A B; do
    id="$(eval echo "\$pairing_$side")"
    other=192.0.2.2
    [ "$side" = B ] && other=192.0.2.1
    text="$(wait_read "$id" 30 "Linux*$other")" ||
      fail "$side's pairing dialog does not list $other: $text"
    echo "   $side lists $other"
  done
}

# The six-digit code the window shows, as "123 456", or nothing: read from the code
# label, whose accessible name is the six digits one by one ("1 2 3 4 5 6", so that a
# screen reader says them singly); the label shows them in two groups of three.
code_of() { # window
  side_a11y a11y_dump "$1" | awk -F'\t' '
    $1 == "label" && $3 ~ /^[0-9] [0-9] [0-9] [0-9] [0-9] [0-9]$/ {
      gsub(" ", "", $3); printf "%s %s\n", substr($3, 1, 3), substr($3, 4, 3); exit }' || true
}
