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
