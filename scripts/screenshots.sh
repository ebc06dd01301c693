#!/usr/bin/env bash
# Takes the README's pictures of the window: the Linux (Qt) program and the
# Windows program under Wine, each on a private X server, written to
# docs/screenshot-linux.png and docs/screenshot-windows.png.
#
#   scripts/screenshots.sh [LINUX_BUILD [WINDOWS_BUILD]]
#
# KV_SCREENSHOT_DPI=144 takes them as on a screen of that DPI instead of 96
# (Qt scaled by QT_SCALE_FACTOR, Wine's LogPixels set in its prefix), and
# KV_SCREENSHOT_OUT names the folder they go to (default docs/), so that
# pictures for comparing need not replace the README's.
# Builds nothing: it runs app/korvella-datatool from the build folders given
# (default build/linux and build/windows). A platform whose program is not
# built is skipped with a note. Needs Xvfb, ImageMagick (import, convert) and,
# for Windows, wine64. The Wine prefix is a temporary one made here, with
# Wine's own fonts installed, Tahoma linked to a CJK font for the Chinese
# texts, and windows that Wine frames itself (there is no window manager).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
linux_build="${1:-$root/build/linux}"
windows_build="${2:-$root/build/windows}"
out="${KV_SCREENSHOT_OUT:-$root/docs}"
dpi="${KV_SCREENSHOT_DPI:-96}"
screen="${KV_SCREENSHOT_SCREEN:-1024x768x24}"
. "$root/scripts/lib.sh"
wine="$(kv_find_wine || true)"

work="$(mktemp -d /tmp/korvella.XXXXXX)"
xvfb_pid=""
program_pid=""
cleanup() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null || true
  if [ -n "$wine" ] && [ -d "$work/wine" ]; then
    WINEPREFIX="$work/wine" "$(dirname "$wine")/wineserver" -k 2>/dev/null || true
  fi
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb on a display it finds free itself.
# A black root (-br), which the crop below takes away.
kv_start_xvfb "$screen"
xvfb_pid="$KV_XVFB_PID"

# Waits until the screen shows more than the black root and has stopped
# changing, then writes the picture cropped to what is drawn.
capture() {
  local target="$1" previous="" current
  for _ in $(seq 100); do
    sleep 0.3
    import -window root "$work/screen.png"
    current="$(convert "$work/screen.png" -format '%#' info:)"
    if [ "$(convert "$work/screen.png" -format '%[fx:maxima.intensity]' info:)" != 0 ] &&
       [ "$current" = "$previous" ]; then
      mkdir -p "$(dirname "$target")"
      convert "$work/screen.png" -trim +repage -strip "$target"
      echo "wrote $target ($(identify -format '%wx%h' "$target"))"
      return 0
    fi
    previous="$current"
  done
  echo "screenshots.sh: the window did not appear" >&2
  return 1
}

stop_program() {
  kill "$program_pid" 2>/dev/null || true
  wait "$program_pid" 2>/dev/null || true
  program_pid=""
}

# ---- Linux ---------------------------------------------------------------------
linux_exe="$linux_build/app/korvella-datatool"
if [ -x "$linux_exe" ]; then
  # From a copy: the target box shows the program's folder.
  cp "$linux_exe" "$work/korvella-datatool"
  QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR="$(awk "BEGIN { print $dpi / 96 }")" \
    "$work/korvella-datatool" >/dev/null 2>&1 &
  program_pid=$!
  capture "$out/screenshot-linux.png"
  stop_program
else
  echo "screenshots.sh: $linux_exe is not built; no Linux picture" >&2
fi

# ---- Windows -------------------------------------------------------------------
windows_exe="$windows_build/app/korvella-datatool.exe"
if [ -f "$windows_exe" ] && [ -n "$wine" ]; then
  # A prefix of its own, set up as every prefix of the project is.
  export WINEPREFIX="$work/wine" KV_WINE="$wine"
  . "$(dirname "$0")/wine-env.sh"
  if [ "$dpi" != 96 ]; then
    "$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
    "$(dirname "$wine")/wineserver" -w
  fi
  # From a copy in C:\Korvella: the target box shows the program's folder.
  mkdir -p "$WINEPREFIX/drive_c/Korvella"
  cp "$windows_exe" "$WINEPREFIX/drive_c/Korvella/"
  (cd "$WINEPREFIX/drive_c/Korvella" && exec "$wine" 'C:\Korvella\korvella-datatool.exe') >/dev/null 2>&1 &
  program_pid=$!
  capture "$out/screenshot-windows.png"
  stop_program
else
  echo "screenshots.sh: $windows_exe is not built (or no wine64); no Windows picture" >&2
fi
