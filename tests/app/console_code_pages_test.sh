#!/usr/bin/env bash
# The Windows command-line program under Wine, in a real console (Wine's
# console on a pseudo-terminal): it switches the console to UTF-8 while it
# runs, and the console must have its code page back when it exits, after a
# success, a failure, wrong usage and an interrupt alike.
#
#   console_code_pages_test.sh PROGRAM.exe
#
# Needs `script` (util-linux) for the pseudo-terminal; skips (exit 77) without it.
set -uo pipefail
program="$1"
here="$(cd "$(dirname "$0")" && pwd)"
command -v script >/dev/null || { echo "no script(1): cannot give Wine a terminal"; exit 77; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }

# A backup that is interrupted in the middle of extdata: it lists its files
# into a pipe (a FIFO) that the test reads only up to the first of them
# before the interrupt. The list, of many files with long names, is many
# times what the pipe holds, so the backup waits there, on any machine.
mkdir -p "$work/slow/T0002/extdata"
perl -e 'for (1 .. 3000) { open my $f, ">", "$ARGV[0]/f$_-" . ("x" x 100) . ".dat" or die; print $f "$_\n" }' \
  "$work/slow/T0002/extdata" || exit 1
mkfifo "$work/slow.out" || exit 1

# 850 is not the prefix's default (437), so a restored page is told apart
# from a console that was never touched. (The prefixes end in a backslash:
# unquoted, so that it does not escape a closing quote.)
cat >"$work/run.bat" <<BAT
@echo off
chcp 850 >nul
"%~1" --version >nul
echo exit %errorlevel%
chcp
"%~1" backup --from %~2 --to %~3 12 >nul 2>nul
echo exit %errorlevel%
chcp
"%~1" no-such-command >nul 2>nul
echo exit %errorlevel%
chcp
"%~1" backup --from %~4 --to %~5 -v 10 >"%~6" 2>nul
echo exit %errorlevel%
chcp
BAT

# The interrupt: once the slow backup lists its first file, a SIGINT to its
# process (which Wine turns into CTRL_C_EVENT); then the rest of its list is
# read. A Ctrl-C typed into the console would reach cmd as well, which Wine's
# cmd does not outlive.
slow_from="$(windows_path "$work/slow/T0002/")"
interrupt_slow_backup() {
  local line p found=0
  exec 3<"$work/slow.out"
  while IFS= read -r line <&3; do
    [[ "$line" == *extdata* ]] && break
  done
  for p in /proc/[0-9]*; do
    if tr '\0' ' ' <"$p/cmdline" 2>/dev/null | grep -qF -- "backup --from $slow_from "; then
      kill -INT "${p#/proc/}"
      found=1
      break
    fi
  done
  cat <&3 >/dev/null
  [ "$found" -eq 1 ] || echo "the slow backup was not found running"
}
interrupt_slow_backup &
watcher=$!

# The console draws on the terminal with cursor moves; a move to the right
# stands for blanks.
output="$(LC_ALL=C.UTF-8 script -qec "$(printf '%q ' "$here/../../scripts/wine-run.sh" cmd /c \
  "$(windows_path "$work/run.bat")" "$(windows_path "$program")" \
  "$(windows_path "$work/missing/T0002/")" "$(windows_path "$work/bak/")" \
  "$slow_from" "$(windows_path "$work/slow/bak/")" "$(windows_path "$work/slow.out")")" /dev/null </dev/null |
  perl -pe 's/\e\[(\d*)C/" " x ($1 || 1)/ge; s/\e\[[0-9;?]*[A-Za-z]//g; s/\r//g')"
wait "$watcher"
echo "$output"

expected="exit 0
Active code page: 850
exit 1
Active code page: 850
exit 2
Active code page: 850
exit 130
Active code page: 850"
if [ "$(grep -E '^(exit [0-9]+|Active code page: [0-9]+) *$' <<<"$output" | sed 's/ *$//')" != "$expected" ]; then
  echo "FAILED: expected, after each run (exit 0, 1, 2 and 130), the console's code page 850 back:"
  echo "$expected"
  exit 1
fi
echo "passed: code page 850 back after exit 0, exit 1, exit 2 and exit 130 (interrupted)"
