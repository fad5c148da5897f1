# Two program instances, A and B, each in a network namespace of its own (made by
# tests/support/lan-netns.sh) on one private Xvfb display, each with its own HOME,
# QUILLBARROW_CONFIG_DIR and session bus with an unlocked gnome-keyring. Sourced by the
# LAN checks under scripts/; they set root, program, node and netns first, and SCREEN
# (the Xvfb screen size) when they want another than 1280x800.

lan_tools=(Xvfb xdotool xdpyinfo xwd xwdtopnm pamscale pamcut pnmtopng tesseract dbus-daemon
  gnome-keyring-daemon secret-tool sha256sum ip setpriv base64 xxd)
for tool in "${lan_tools[@]}"; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps installs it)"; exit 1; }
done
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

# QB_FAIL_DIR keeps the screen and both configuration folders of a failed run.
fail() {
  echo "FAIL: $*"
  if [ -n "${QB_FAIL_DIR:-}" ]; then
    mkdir -p "$QB_FAIL_DIR"
    xwd -silent -root | xwdtopnm 2>/dev/null | pnmtopng >"$QB_FAIL_DIR/screen.png" 2>/dev/null || true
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
  # tesseract's OpenMP threads spin while they wait; on a busy machine one page then
  # takes minutes instead of a second.
  export OMP_THREAD_LIMIT=1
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
    QUILLBARROW_CONFIG_DIR='$dir/config' DISPLAY='$DISPLAY' QT_QPA_PLATFORM=xcb LANG=en_US.UTF-8 '$program'" \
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

# Where a word is on the screen (tesseract over the screen, or over the part LEFT TOP
# WIDTH HEIGHT of it, enlarged twice), as screen "x y". A word matches when it holds the
# text; with exact=1 in the environment when it is the text.
word_at() { # word, [left top width height]
  if [ $# -ge 5 ]; then
    xwd -silent -root | xwdtopnm 2>/dev/null | pamcut -left "$2" -top "$3" -width "$4" -height "$5" |
      pamscale 2 | pnmtopng >"$work/words.png"
  else
    xwd -silent -root | xwdtopnm 2>/dev/null | pamscale 2 | pnmtopng >"$work/words.png"
  fi
  tesseract "$work/words.png" - --psm 11 tsv 2>/dev/null |
    awk -F'\t' -v word="$1" -v exact="${exact:-0}" -v left="${2:-0}" -v top="${3:-0}" \
      'NR > 1 && ((exact && $12 == word) || (!exact && index($12, word) > 0)) {
         printf "%d %d\n", left + ($7 + $9 / 2) / 2, top + ($8 + $10 / 2) / 2; exit }'
}
wait_word() { # seconds, word, [left top width height]
  local seconds="$1" at=""
  shift
  for _ in $(seq "$seconds"); do
    at="$(word_at "$@")"
    [ -n "$at" ] && break
    sleep 1
  done
  echo "$at"
}
read_window() { # window
  xwd -silent -id "$1" | xwdtopnm 2>/dev/null | pamscale 2 | pnmtopng >"$work/read.png"
  tesseract "$work/read.png" - 2>/dev/null | tr '\n' ' ' | tr -s ' '
}
read_screen() {
  xwd -silent -root | xwdtopnm 2>/dev/null | pamscale 2 | pnmtopng >"$work/screen.png"
  tesseract "$work/screen.png" - 2>/dev/null | tr '\n' ' ' | tr -s ' '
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
# A window or tooltip drawn with an alpha channel shows black in a screen grab without a
# compositor: the process's other windows are read from their own pixels. Sets
# popup_text and popup_id.
popup_with() { # pid, text, [seconds], [window to leave out]
  local id text
  popup_text=""
  popup_id=""
  for _ in $(seq $((${3:-10} * 2))); do
    for id in $(xdotool search --onlyvisible --pid "$1" 2>/dev/null || true); do
      [ "$id" = "${4:-}" ] && continue
      text="$(read_window "$id")"
      case "$text" in *"$2"*) popup_text="$text"; popup_id="$id"; return 0 ;; esac
    done
    sleep 0.5
  done
  return 1
}
# Where a word is in a window read from its own pixels, as screen "x y" (the window's
# place added; without a window manager that is its place on the root); with last=1 in
# the environment the last such word rather than the first.
word_in() { # window, word
  local X Y WIDTH HEIGHT SCREEN_NUM WINDOW
  eval "$(xdotool getwindowgeometry --shell "$1")"
  xwd -silent -id "$1" | xwdtopnm 2>/dev/null | pamscale 2 | pnmtopng >"$work/words.png"
  tesseract "$work/words.png" - --psm 11 tsv 2>/dev/null |
    awk -F'\t' -v word="$2" -v exact="${exact:-0}" -v last="${last:-0}" -v left="$X" -v top="$Y" \
      'NR > 1 && ((exact && $12 == word) || (!exact && index($12, word) > 0)) {
         at = sprintf("%d %d", left + ($7 + $9 / 2) / 2, top + ($8 + $10 / 2) / 2)
         if (!last) { print at; found = 1; exit } }
       END { if (last && at != "") print at }'
}
wait_word_in() { # seconds, window, word
  local at=""
  for _ in $(seq "$1"); do
    at="$(word_in "$2" "$3")"
    [ -n "$at" ] && break
    sleep 1
  done
  echo "$at"
}

# --- the pairing dialogs (SCREEN=2560x900: A on the left half, B on the right) ----------

# Both programs started, their main windows side by side. Sets main_A and main_B.
start_side_by_side() {
  start_program A "$ns_a"
  main_A="$(window_of "$program_A" '^QuillBarrow')"
  [ -n "$main_A" ] || fail "A showed no main window"
  start_program B "$ns_b"
  main_B="$(window_of "$program_B" '^QuillBarrow')"
  [ -n "$main_B" ] || fail "B showed no main window"
  xdotool windowsize "$main_A" 1270 880 windowmove "$main_A" 0 0
  xdotool windowsize "$main_B" 1270 880 windowmove "$main_B" 1290 0
  sleep 1
}

# File > Settings..., the last header (Synchronization). Sets settings_<side>.
open_settings() { # side
  local side="$1" main pid id
  main="$(eval echo "\$main_$side")"
  pid="$(eval echo "\$program_$side")"
  xdotool windowfocus --sync "$main"
  keys alt+f
  keys s
  id="$(window_of "$pid" '^Settings$' 15)"
  [ -n "$id" ] || fail "File > Settings... opened no Settings window on $side"
  sleep 1
  keys End
  eval "settings_$side=$id"
}

# A button in the settings window's page, with the wheel over the page until it shows
# (the LAN section ends the page). Prints its "x y".
scrolled_to() { # window, exact word
  local at="" X Y WIDTH HEIGHT SCREEN_NUM WINDOW
  eval "$(xdotool getwindowgeometry --shell "$1")"
  for _ in $(seq 12); do
    at="$(exact=1 word_in "$1" "$2")"
    [ -n "$at" ] && break
    xdotool mousemove "$((X + WIDTH * 2 / 3))" "$((Y + HEIGHT / 2))" click --repeat 5 5
    sleep 0.5
  done
  echo "$at"
}

# On both, Settings > Synchronization > "Pair a Computer..." (File > Settings... first
# unless settings_<side> is set); each dialog lists the other computer. Sets settings_A, settings_B, pairing_A and pairing_B.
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

# A window's text once it matches the glob pattern (read every second); prints the last
# text read and fails (status 1) when it never did.
wait_read() { # window, seconds, pattern
  local text=""
  for _ in $(seq "$2"); do
    text="$(read_window "$1")"
    # shellcheck disable=SC2053
    [[ "$text" == *$3* ]] && { echo "$text"; return 0; }
    sleep 1
  done
  echo "$text"
  return 1
}

# The six-digit code as "123 456", or nothing. Read with the rest of the window, a code
# now and then comes out with a digit wrong (a 9 as a 0), so its two groups, the tallest
# words there, are cut out and read again alone, as digits only.
code_of() { # window
  xwd -silent -id "$1" 2>/dev/null | xwdtopnm 2>/dev/null >"$work/window.pnm" || return 0
  code_in_image "$work/window.pnm"
}
code_in_image() { # PNM file of a window
  local box digits left top width height
  pamscale 2 "$1" >"$work/code.pnm" 2>/dev/null || return 0
  pnmtopng <"$work/code.pnm" >"$work/code.png"
  # "left top width height" around the words at least 60 pixels high (the code's digits
  # are 40 pixels high before the scaling, the window's other texts under 20).
  box="$(tesseract "$work/code.png" - --psm 11 tsv 2>/dev/null | awk -F'\t' '
    NR > 1 && $1 == 5 && $10 >= 60 {
      if (n++ == 0) { l = $7; t = $8; r = $7 + $9; b = $8 + $10 }
      if ($7 < l) l = $7; if ($8 < t) t = $8
      if ($7 + $9 > r) r = $7 + $9; if ($8 + $10 > b) b = $8 + $10 }
    END { if (n) printf "%d %d %d %d\n", (l > 20 ? l - 20 : 0), (t > 20 ? t - 20 : 0), r - l + 40, b - t + 40 }')"
  [ -n "$box" ] || return 0
  read -r left top width height <<<"$box"
  pamcut -left "$left" -top "$top" -width "$width" -height "$height" -pad "$work/code.pnm" 2>/dev/null |
    pnmtopng >"$work/code-only.png" || return 0
  digits="$(tesseract "$work/code-only.png" - --psm 7 -c tessedit_char_whitelist='0123456789 ' 2>/dev/null |
    tr -cd '0-9')"
  [[ "$digits" =~ ^[0-9]{6}$ ]] && echo "${digits:0:3} ${digits:3:3}"
  return 0
}

# The box of a word in a window read from its own pixels, as "left top width height" in
# the window's pixels (exact=1 and last=1 as for word_in).
word_box_in() { # window, word
  xwd -silent -id "$1" | xwdtopnm 2>/dev/null | pamscale 2 | pnmtopng >"$work/words.png"
  tesseract "$work/words.png" - --psm 11 tsv 2>/dev/null |
    awk -F'\t' -v word="$2" -v exact="${exact:-0}" -v last="${last:-0}" \
      'NR > 1 && ((exact && $12 == word) || (!exact && index($12, word) > 0)) {
         box = sprintf("%d %d %d %d", $7 / 2, $8 / 2, ($9 + 1) / 2, ($10 + 1) / 2)
         if (!last) { print box; found = 1; exit } }
       END { if (last && box != "") print box }'
}
