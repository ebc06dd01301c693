#!/usr/bin/env bash
# Builds the program and starts its window.
#   scripts/run.sh             the Linux build (Qt)
#   scripts/run.sh --windows   the Windows build, under Wine
# Without a display (DISPLAY unset) the command line shows what the program
# does instead: its help, then a backup and a cleanup of a small sample
# T0002 folder made for the purpose.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
platform=linux
[ "${1:-}" = "--windows" ] && platform=windows

. scripts/lib.sh

if [ "$platform" = windows ]; then scripts/deps.sh; else scripts/deps.sh linux; fi
log="$root/build/run-logs"
kv_step "$log/$platform-configure.log" "configuring the $platform build (cmake --preset $platform)" \
  cmake --preset "$platform" || exit 1
kv_step "$log/$platform-build.log" "building the $platform programs" \
  cmake --build --preset "$platform" -j "$(nproc)" --target korvella-datatool korvella-datatool-cli ||
  exit 1

bin="$root/build/$platform/app"
if [ "$platform" = windows ]; then
  export WINEPREFIX="${WINEPREFIX:-$root/build/wine-prefix}"
  . scripts/wine-env.sh
  gui=("$KV_WINE" "$bin/korvella-datatool.exe")
  cli=("$KV_WINE" "$bin/korvella-datatool-cli.exe")
else
  gui=("$bin/korvella-datatool")
  cli=("$bin/korvella-datatool-cli")
fi

if [ -z "${DISPLAY:-}" ]; then
  sample="$(mktemp -d)"
  mkdir -p "$sample/T0002/blocknew/sub"
  echo scheme >"$sample/T0002/scheme.dat"
  echo config >"$sample/T0002/user.ini"
  echo block >"$sample/T0002/blocknew/zxg.blk"
  echo nested >"$sample/T0002/blocknew/sub/inner.blk"
  echo screen >"$sample/T0002/best.cos"
  kv_say "no display: showing the command line at work on a sample folder instead"
  echo "No display: the command line on the sample folder $sample/T0002"
  "${cli[@]}" --help
  echo "\$ korvella-datatool-cli backup --from $sample/T0002/ --to $sample/bak/ 1 6 11 12"
  "${cli[@]}" backup --from "$sample/T0002/" --to "$sample/bak/" 1 6 11 12
  find "$sample/bak" | sort
  echo "\$ korvella-datatool-cli cleanup --dest $sample/T0002/ 6 11"
  "${cli[@]}" cleanup --dest "$sample/T0002/" 6 11
  find "$sample/T0002" | sort
  exit 0
fi
kv_say "starting the window: ${gui[*]}"
exec "${gui[@]}"
