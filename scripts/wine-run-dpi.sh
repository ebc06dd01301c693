#!/usr/bin/env bash
# Runs one Windows program under Wine on a screen of another DPI, in a Wine
# prefix of its own beside the usual one (see wine-env.sh), so that the usual
# prefix keeps 96 DPI.
#   wine-run-dpi.sh DPI PROGRAM.exe [ARGS...]
set -eu
dpi="$1"
shift
export WINEPREFIX="${WINEPREFIX:-${HOME:?}/.wine}-dpi$dpi"
. "$(dirname "$0")/wine-env.sh"
has_dpi() { grep -qi "^\"LogPixels\"=dword:$(printf '%08x' "$dpi")" "$WINEPREFIX/user.reg" 2>/dev/null; }
if ! has_dpi; then
  (
    flock 9
    # Again under the lock: a program started beside this one may have set
    # it meanwhile, and its server may now stay (kv_keep_wine_server), so
    # that waiting for the server to end would never end.
    if ! has_dpi; then
      "$KV_WINE" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
      "$(kv_wine_server)" -w
    fi
  ) 9>"$WINEPREFIX.lock"
fi
kv_keep_wine_server
exec "$KV_WINE" "$@"
