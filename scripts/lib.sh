# Sourced by the scripts: the few things several of them need, found or made
# in one place.
#
#   kv_find_wine            prints the wine64 loader (KV_WINE when set); fails when there is none
#   kv_start_xvfb SCREEN    starts Xvfb on the first free display from :90 on, exports DISPLAY
#                           and KV_XVFB_PID; fails when none could be started

kv_find_wine() {
  local wine="${KV_WINE:-}"
  if [ -z "$wine" ]; then
    if [ -x /usr/lib/wine/wine64 ]; then
      wine=/usr/lib/wine/wine64
    else
      wine="$(command -v wine64 || command -v wine || true)"
    fi
  fi
  [ -n "$wine" ] || return 1
  printf '%s\n' "$wine"
}

# A display is free when no X server holds its lock file. Another run may
# take the same number between the check and the start; then Xvfb exits and
# the next number is tried.
kv_start_xvfb() {
  local screen="$1" number=90 pid
  while [ "$number" -lt 200 ]; do
    if [ ! -e "/tmp/.X$number-lock" ]; then
      Xvfb ":$number" -screen 0 "$screen" -br -nolisten tcp >/dev/null 2>&1 &
      pid=$!
      for _ in $(seq 50); do
        if ! kill -0 "$pid" 2>/dev/null; then break; fi
        if DISPLAY=":$number" xdpyinfo >/dev/null 2>&1; then
          export DISPLAY=":$number" KV_XVFB_PID="$pid"
          return 0
        fi
        sleep 0.1
      done
      kill "$pid" 2>/dev/null
      wait "$pid" 2>/dev/null
    fi
    number=$((number + 1))
  done
  echo "lib.sh: no X display could be started" >&2
  return 1
}
