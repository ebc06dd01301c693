#!/usr/bin/env bash
# The cross-compiling emulator of the Windows build: runs one Windows program
# under Wine in the prefix of wine-env.sh, so ctest works on its own.
#   wine-run.sh PROGRAM.exe [ARGS...]
# With KV_WINE_DPI set (a test's environment), on a screen of that DPI, as
# wine-run-dpi.sh runs it.
set -eu
if [ -n "${KV_WINE_DPI:-}" ]; then
  exec "$(dirname "$0")/wine-run-dpi.sh" "$KV_WINE_DPI" "$@"
fi
. "$(dirname "$0")/wine-env.sh"
kv_keep_wine_server
exec "$KV_WINE" "$@"
