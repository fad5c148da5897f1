# Helpers shared by the window checks (sourced, not run).

# Waits up to 10 s for a window to hold the keyboard focus. Without a window manager
# a loaded machine maps a new window well before Qt focuses it, and keys sent meanwhile
# reach the window behind it.
wait_focus() { # window
  for _ in $(seq 200); do
    [ "$(xdotool getwindowfocus -f 2>/dev/null || true)" = "$1" ] && return 0
    sleep 0.05
  done
  return 1
}

# Focuses the main window and presses F10 until the program ends, at most three times:
# without a window manager Qt now and then misses that the main window has the focus
# again after another window closed, and drops the key (the program then sits idle in
# its event loop). Says so when a press was dropped; the caller waits for the exit code.
end_with_f10() { # main window, program pid
  local press
  for press in 1 2 3; do
    xdotool windowfocus --sync "$1" 2>/dev/null || true
    sleep 0.3
    xdotool key F10
    for _ in $(seq 150); do kill -0 "$2" 2>/dev/null || return 0; sleep 0.1; done
    echo "   F10 press $press was not taken; pressing it again"
  done
}

# Asks a window to close the way a window manager's close button does
# (WM_DELETE_WINDOW); xdotool here can only destroy windows.
close_politely() {
  python3 - "$1" <<'PY'
import ctypes, sys
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]
display = x.XOpenDisplay(None)
window = int(sys.argv[1])
event = ClientMessage()
event.type = 33  # ClientMessage
event.window = window
event.message_type = x.XInternAtom(display, b"WM_PROTOCOLS", 0)
event.format = 32
event.data[0] = x.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XSendEvent(display, window, 0, 0, ctypes.byref(event))
# Without argtypes ctypes passes the display pointer as a C int and cuts it.
x.XFlush.argtypes = [ctypes.c_void_p]
x.XFlush(display)
PY
}

# Waits up to SECONDS (10) for a process to end, as a zombie too (a child of the script is
# one until it is reaped). The test servers remove their folders as they end, after the
# check itself would have; a check waits for them so that it leaves nothing behind.
wait_exit() { # pid, [seconds]
  local _ state
  for _ in $(seq $((${2:-10} * 10))); do
    state="$(sed -n 's/^[0-9]* (.*) \([A-Z]\) .*/\1/p' "/proc/$1/stat" 2>/dev/null || true)"
    [ -z "$state" ] || [ "$state" = Z ] && return 0
    sleep 0.1
  done
  return 1
}

# --- what the windows show, read through the accessibility interface -----------------
# The checks read the widgets' own text on the AT-SPI bus, as a screen reader does, and
# never OCR a screenshot for words or digits. scripts/a11y-read does the reading.
a11y_reader="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/a11y-read"

# A session bus of the check's own on a socket in DIR (the programs reach it from other
# network namespaces too, which abstract sockets would not allow). Exports
# DBUS_SESSION_BUS_ADDRESS; its pid goes to a11y_bus_pid for the caller's clean-up.
start_session_bus() { # DIR
  mkdir -p "$1"
  printf '%s\n' '<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN" "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">' \
    "<busconfig><type>session</type><listen>unix:path=$1/session-bus</listen>" \
    '<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy></busconfig>' \
    >"$1/session-bus.conf"
  setsid setpriv --pdeathsig TERM dbus-daemon --config-file="$1/session-bus.conf" --print-address=1 --nofork \
    >"$1/session-bus.address" 2>/dev/null &
  a11y_bus_pid=$!
  local _
  for _ in $(seq 100); do [ -s "$1/session-bus.address" ] && break; sleep 0.05; done
  [ -s "$1/session-bus.address" ] || return 1
  DBUS_SESSION_BUS_ADDRESS="$(head -n1 "$1/session-bus.address")"
  export DBUS_SESSION_BUS_ADDRESS
}

# The accessibility bus of a session bus: at-spi-bus-launcher names itself org.a11y.Bus
# there (the one way Qt 6.4 finds the bus) and starts the bus, with its socket below
# XDG_RUNTIME_DIR, and the registry on it. Qt programs started afterwards put their
# widgets on it: QT_LINUX_ACCESSIBILITY_ALWAYS_ON is exported, since no screen reader
# says it runs. Uses the DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR and DISPLAY in force;
# the launcher's pid goes to a11y_launcher_pid.
start_a11y() {
  [ -n "${XDG_RUNTIME_DIR:-}" ] && mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  setsid setpriv --pdeathsig TERM /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
  a11y_launcher_pid=$!
  export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
  local _
  for _ in $(seq 100); do
    dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
      >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  return 1
}

# The window's text: the names and texts of every object it shows, in the order of its
# widgets, joined by blanks ("" while the window is not on the bus yet).
a11y_text() { # window
  "$a11y_reader" text "$1" 2>/dev/null || true
}

# Every object the window shows, a line each: role TAB "x y w h" (screen) TAB name TAB text
# TAB description TAB states (focused, selected, checked, pressed; comma-separated).
a11y_dump() { # window
  "$a11y_reader" dump "$1" 2>/dev/null || true
}

# The centre "x y" on the screen of the first shown object whose name or text holds the
# text; with exact=1 in the environment the name, or one of its words, is the text; with
# last=1 the last such object rather than the first; with role=ROLE only objects of that
# role (as AT-SPI names it: "push button", "label", "check box"...).
a11y_at() { # window, text
  local left top width height
  read -r left top width height <<<"$(a11y_screen_box "$1" "$2")"
  [ -n "$height" ] && echo "$((left + width / 2)) $((top + height / 2))"
  return 0
}

# The same object's box "left top width height" in the window's own pixels.
a11y_box() { # window, text
  local X Y WIDTH HEIGHT SCREEN WINDOW left top width height
  eval "$(xdotool getwindowgeometry --shell "$1")"
  read -r left top width height <<<"$(a11y_screen_box "$1" "$2")"
  [ -n "$height" ] && echo "$((left - X)) $((top - Y)) $width $height"
  return 0
}

# The awk function that tells whether a name or text holds the wanted text (the awk
# variables want and exact; exact=1: it is the text, or one of its words is).
a11y_holds_awk='
    function holds(value,   n, i, words) {
      if (!exact) return index(value, want) > 0
      if (value == want) return 1
      n = split(value, words, " ")
      for (i = 1; i <= n; i++) if (words[i] == want) return 1
      return 0
    }'

# The screen box "left top width height" of the object a11y_at and a11y_box find.
a11y_screen_box() { # window, text
  a11y_dump "$1" | awk -F'\t' -v want="$2" -v exact="${exact:-0}" -v last="${last:-0}" -v role="${role:-}" \
    "$a11y_holds_awk"'
    (role == "" || $1 == role) && (holds($3) || holds($4)) {
      split($2, r, " ")
      if (r[3] <= 0 || r[4] <= 0) next
      box = sprintf("%d %d %d %d", r[1], r[2], r[3], r[4])
      if (!last) { print box; exit }
    }
    END { if (last && box != "") print box }'
}

# Waits up to SECONDS for the window's text to match the glob pattern; prints the last
# text read and returns 1 when it never did.
a11y_wait() { # window, seconds, pattern
  local text="" _
  for _ in $(seq $(($2 * 5))); do
    text="$(a11y_text "$1")"
    # shellcheck disable=SC2053
    [[ "$text" == *$3* ]] && { echo "$text"; return 0; }
    sleep 0.2
  done
  echo "$text"
  return 1
}

# The caret of the shown text object named NAME (a text area is named by its file):
# "offset TAB the line that holds it", or nothing while there is no such object.
a11y_caret() { # window, name
  "$a11y_reader" caret "$1" "$2" 2>/dev/null || true
}

# Waits up to 30 s for the program to see the window active (yes) or not (no), as Qt
# tells it over AT-SPI: a focus the window manager moved reaches a busy program late.
a11y_wait_active() { # window, yes|no
  local code
  for _ in $(seq 150); do
    code=0
    "$a11y_reader" active "$1" 2>/dev/null || code=$?
    [ "$2" = yes ] && [ "$code" -eq 0 ] && return 0
    [ "$2" = no ] && [ "$code" -eq 1 ] && return 0
    sleep 0.2
  done
  return 1
}

# Runs the first action (press) of the shown object named NAME, as a screen reader user
# does; returns 1 when the window shows no such object.
a11y_press() { # window, name
  "$a11y_reader" press "$1" "$2" 2>/dev/null
}

# Context menus are pop-ups that Qt leaves out of its windows' trees: they are caught as
# they show. a11y_popup_begin starts to wait for the program's next pop-up menu and
# returns once the program knows of the wait, so it goes before the click or key that
# opens the menu; a11y_popup_end then prints the menu's objects, a line each as
# a11y_dump prints them, once it showed, and returns 1 when none showed within SECONDS.
# The waiting reader's pid is in a11y_popup_pid for the caller's clean-up.
a11y_popup_begin() { # program pid, seconds
  exec {a11y_popup_fd}< <(exec "$a11y_reader" popup "$1" "$2" 2>/dev/null)
  a11y_popup_pid=$!
  local line=""
  IFS= read -r -t 60 line <&"$a11y_popup_fd" || true
  [ "$line" = ready ]
}

a11y_popup_end() {
  local dump
  dump="$(cat <&"$a11y_popup_fd")"
  exec {a11y_popup_fd}<&-
  wait "$a11y_popup_pid" 2>/dev/null || true
  a11y_popup_pid=""
  [ -n "$dump" ] && printf '%s\n' "$dump"
}

# The rows on screen of the file panel on one side of the main window, top to bottom, a
# line each: name TAB description (the row's other columns) TAB states.
a11y_rows() { # main window, left or right
  local X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$1")"
  a11y_dump "$1" | awk -F'\t' -v side="$2" -v middle=$((X + WIDTH / 2)) '
    $1 == "list item" { split($2, r, " "); if ((side == "left") == (r[1] < middle)) print $3 "\t" $5 "\t" $6 }'
}

# Waits up to SECONDS for the panel's rows, written "name:states" and joined by blanks
# (".. photos:selected notes.txt:focused,selected "), to match the glob pattern; prints
# the rows last read and returns 1 when they never did.
a11y_wait_rows() { # main window, left or right, seconds, pattern
  local rows="" _
  for _ in $(seq $(($3 * 5))); do
    rows="$(a11y_rows "$1" "$2" | awk -F'\t' '{ printf "%s%s ", $1, ($3 == "" ? "" : ":" $3) }')"
    # shellcheck disable=SC2053
    [[ "$rows" == $4 ]] && { echo "$rows"; return 0; }
    sleep 0.2
  done
  echo "$rows"
  return 1
}
