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

# Steps of a long script, said on standard error as they go:
#
#   kv_say TEXT...          prints "<script>: TEXT" on standard error (KV_SCRIPT names the
#                           script; the file name of $0 by default)
#   kv_step LOG WHAT CMD... says WHAT and where its log goes, runs CMD with its output into
#                           LOG, and says every KV_HEARTBEAT_SECONDS (20) that it is still
#                           at it, with the time so far; when CMD fails, prints the last
#                           KV_LOG_LINES (40; 0: none) lines of LOG and its path; returns
#                           CMD's exit code

kv_say() {
  printf '%s: %s\n' "${KV_SCRIPT:-$(basename "$0")}" "$*" >&2
}

kv_now() {
  local now
  printf -v now '%(%s)T' -1
  printf '%s\n' "$now"
}

kv_elapsed() {
  local seconds="$1"
  if [ "$seconds" -ge 60 ]; then
    printf '%d min %d s\n' $((seconds / 60)) $((seconds % 60))
  else
    printf '%d s\n' "$seconds"
  fi
}

# The heartbeat of kv_step, in the background: it ends when told (TERM) and
# on its own within a second once the script that started it is gone
# (Ctrl-C, kill), so it never outlives it. It holds no output but standard
# error, and its sleeps hold none at all.
kv_heartbeat() {
  local what="$1" log="$2" parent="$3" every="${KV_HEARTBEAT_SECONDS:-20}" started next now sleeper=""
  started="$(kv_now)"
  next=$((started + every))
  trap '[ -n "$sleeper" ] && kill "$sleeper" 2>/dev/null; exit 0' TERM
  while kill -0 "$parent" 2>/dev/null; do
    sleep 1 </dev/null >/dev/null 2>&1 &
    sleeper=$!
    wait "$sleeper"
    sleeper=""
    now="$(kv_now)"
    if [ "$now" -ge "$next" ]; then
      kv_say "$what: still going, $(kv_elapsed $((now - started))) so far (log: $log)"
      next=$((next + every))
    fi
  done
}

kv_step() {
  local log="$1" what="$2" status=0 beat started
  shift 2
  mkdir -p "$(dirname "$log")"
  kv_say "$what (log: $log)"
  started="$(kv_now)"
  kv_heartbeat "$what" "$log" "$$" >/dev/null &
  beat=$!
  "$@" >"$log" 2>&1 || status=$?
  kill "$beat" 2>/dev/null || true
  wait "$beat" 2>/dev/null || true
  if [ "$status" -ne 0 ] && [ "${KV_LOG_LINES:-40}" -gt 0 ]; then
    kv_say "$what FAILED after $(kv_elapsed $(($(kv_now) - started))) (exit code $status); the end of its log:"
    tail -n "${KV_LOG_LINES:-40}" "$log" >&2
  fi
  [ "$status" -eq 0 ] || kv_say "$what FAILED (exit code $status; full log: $log)"
  return "$status"
}
