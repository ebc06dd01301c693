# Sourced by the scripts: the few things several of them need, found or made
# in one place.
#
#   kv_find_wine            prints the wine64 loader (KV_WINE when set); fails when there is none
#   kv_start_xvfb SCREEN    starts Xvfb on a free display, exports DISPLAY and KV_XVFB_PID;
#                           fails when none could be started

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

# Xvfb picks a free display itself (-displayfd) and writes its number once it
# accepts clients, so parallel runs never take the same one.
kv_start_xvfb() {
  local screen="$1" fifo number=""
  fifo="$(mktemp -u "${TMPDIR:-/tmp}/kv-xvfb.XXXXXX")"
  mkfifo "$fifo" || return 1
  Xvfb -displayfd 3 -screen 0 "$screen" -br -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  KV_XVFB_PID=$!
  read -r -t 10 number <"$fifo" || true
  rm -f "$fifo"
  if [ -z "$number" ]; then
    kill "$KV_XVFB_PID" 2>/dev/null
    echo "lib.sh: no X display could be started" >&2
    return 1
  fi
  export DISPLAY=":$number" KV_XVFB_PID
}
