# Sourced by the test scripts (and by wine-run.sh): prepares the Wine prefix
# that the Windows test programs run in and exports WINEPREFIX and WINEDEBUG.
#
#   . scripts/wine-env.sh
#
# WINEPREFIX and WINEDEBUG keep the values they have in the environment;
# unset, they become ~/.wine and -all. KV_WINE may name the wine64 loader.
# The prefix is created with `wineboot -i` when it is missing (under a lock,
# so test programs started in parallel create it once); when it exists this
# only checks for its registry file. Safe to source under `set -eu`.

kv_wine_env() {
  local wine="${KV_WINE:-}"
  if [ -z "$wine" ]; then
    if [ -x /usr/lib/wine/wine64 ]; then
      wine=/usr/lib/wine/wine64
    else
      wine="$(command -v wine64 || command -v wine || true)"
    fi
  fi
  if [ -z "$wine" ]; then
    echo "wine-env.sh: no wine64 found" >&2
    return 1
  fi
  export KV_WINE="$wine"
  export WINEPREFIX="${WINEPREFIX:-${HOME:?}/.wine}"
  export WINEDEBUG="${WINEDEBUG:--all}"

  # system.reg is written last, when the wine server saves the new prefix.
  [ -f "$WINEPREFIX/system.reg" ] && return 0

  local server
  server="$(dirname "$wine")/wineserver"
  [ -x "$server" ] || server="$(command -v wineserver || echo wineserver)"
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      echo "wine-env.sh: creating the Wine prefix $WINEPREFIX" >&2
      # No Mono or Gecko installer: the tests need neither, and both would
      # try to download.
      WINEDLLOVERRIDES="mscoree,mshtml=" "$wine" wineboot -i >/dev/null 2>&1
      # Windows not managed by an X window manager: with none running (a
      # virtual display), Wine would wait for one each time a window hides.
      "$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
      "$server" -w
    fi
  ) 9>"$WINEPREFIX.lock"
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "wine-env.sh: could not create the Wine prefix $WINEPREFIX" >&2
    return 1
  fi
}

kv_wine_env
