#!/usr/bin/env bash
# The cross-compiling emulator of the Windows build: runs one Windows program
# under Wine in the prefix of wine-env.sh, so ctest works on its own.
#   wine-run.sh PROGRAM.exe [ARGS...]
set -eu
. "$(dirname "$0")/wine-env.sh"
exec "$KV_WINE" "$@"
