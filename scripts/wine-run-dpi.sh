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
if ! grep -qi "^\"LogPixels\"=dword:$(printf '%08x' "$dpi")" "$WINEPREFIX/user.reg" 2>/dev/null; then
  (
    flock 9
    "$KV_WINE" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
    "$(dirname "$KV_WINE")/wineserver" -w
  ) 9>"$WINEPREFIX.lock"
fi
exec "$KV_WINE" "$@"
