# Sourced by the test scripts (and by wine-run.sh): prepares the Wine prefix
# that the Windows test programs run in and exports WINEPREFIX and WINEDEBUG.
#
#   . scripts/wine-env.sh
#
# WINEPREFIX and WINEDEBUG keep the values they have in the environment;
# unset, they become ~/.wine and -all. KV_WINE may name the wine64 loader;
# unset, it is found (lib.sh) and exported.
# The prefix is created with `wineboot -i` when it is missing (under a lock,
# so test programs started in parallel create it once); when it exists this
# only checks for its registry file. Safe to source under `set -eu`.
#
# kv_keep_wine_server, called by the run scripts just before they start a
# program: when KV_WINE_PERSISTENT is 1 (scripts/test.sh sets it), starts a
# Wine server for the prefix that stays when its last program ends, so that
# the programs of a test run, one per test case, do not each start one. It
# does nothing when one already runs. kv_stop_wine_server ends it.

# Settings of a new prefix: windows not managed by an X window manager (with
# none running, on a virtual display, Wine would wait for one each time a
# window hides); Wine's own fonts where Windows keeps its fonts (Tahoma, and
# Marlett for the caption buttons), and Tahoma linked to a CJK font for the
# Chinese texts, as Windows links it. No debugger for a program that
# crashes: Wine's own (winedbg --auto) can wait for ever when it attaches to
# a program that crashed as one of its threads ended, and the test would
# hang until its timeout. A debugger that cannot be started makes the
# program end at once with the exception's code, after Wine's line naming
# the fault on standard error.
kv_wine_settings() {
  local wine="$1" font cjk cjk_face face
  "$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
  "$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
    /v Debugger /d 'no-debugger-in-tests %ld %ld' /f >/dev/null 2>&1
  for font in "$(dirname "$wine")"/../../share/wine/fonts/*.ttf /usr/share/wine/fonts/*.ttf; do
    [ -f "$font" ] && cp -n "$font" "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
  done
  cjk="$(fc-match -f '%{file}' 'Noto Sans CJK SC:lang=zh-cn' 2>/dev/null || true)"
  cjk_face="$(fc-match -f '%{family[0]}' 'Noto Sans CJK SC:lang=zh-cn' 2>/dev/null || true)"
  if [ -f "$cjk" ]; then
    cp "$cjk" "$WINEPREFIX/drive_c/windows/Fonts/"
    for face in Tahoma "Tahoma Bold" "Microsoft Sans Serif"; do
      "$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' \
        /v "$face" /t REG_MULTI_SZ /d "$(basename "$cjk"),$cjk_face" /f >/dev/null 2>&1
    done
  fi
}

. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

kv_wine_env() {
  local wine
  if ! wine="$(kv_find_wine)"; then
    echo "wine-env.sh: no wine64 found" >&2
    return 1
  fi
  export KV_WINE="$wine"
  export WINEPREFIX="${WINEPREFIX:-${HOME:?}/.wine}"
  export WINEDEBUG="${WINEDEBUG:--all}"

  # system.reg is written last, when the wine server saves the new prefix.
  [ -f "$WINEPREFIX/system.reg" ] && return 0

  local server
  server="$(kv_wine_server)"
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      echo "wine-env.sh: creating the Wine prefix $WINEPREFIX" >&2
      # No Mono or Gecko installer: the tests need neither, and both would
      # try to download.
      WINEDLLOVERRIDES="mscoree,mshtml=" "$wine" wineboot -i >/dev/null 2>&1
      kv_wine_settings "$wine"
      "$server" -w
    fi
  ) 9>"$WINEPREFIX.lock"
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "wine-env.sh: could not create the Wine prefix $WINEPREFIX" >&2
    return 1
  fi
}

# The wine server beside the loader.
kv_wine_server() {
  local server
  server="$(dirname "$KV_WINE")/wineserver"
  [ -x "$server" ] || server="$(command -v wineserver || echo wineserver)"
  printf '%s\n' "$server"
}

# A server that stays keeps Wine's own background programs (services.exe
# and those it starts) running too. They take their output from the program
# that started them: a first program with no output is started here, under a
# lock, so that they never hold a test's output open (ctest would wait for
# its end forever).
kv_keep_wine_server() {
  [ "${KV_WINE_PERSISTENT:-0}" = 1 ] || return 0
  (
    flock 9
    # `wineserver -p` ends at once, with status 2, when the prefix's server
    # is running already. Neither may keep the lock's descriptor.
    if "$(kv_wine_server)" -p </dev/null >/dev/null 2>&1 9>&-; then
      "$KV_WINE" cmd /c exit </dev/null >/dev/null 2>&1 9>&- || true
    fi
  ) 9>"$WINEPREFIX.server-lock"
}

kv_stop_wine_server() {
  "$(kv_wine_server)" -k >/dev/null 2>&1 || true
}

kv_wine_env
