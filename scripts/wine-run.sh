#!/usr/bin/env bash
# The cross-compiling emulator of the Windows build: runs one Windows program
# under Wine in the prefix of wine-env.sh, so ctest works on its own.
#   wine-run.sh WINE64 PROGRAM.exe [ARGS...]
set -eu
export KV_WINE="$1"
shift
. "$(dirname "$0")/wine-env.sh"
exec "$KV_WINE" "$@"
