#!/usr/bin/env bash
# The Windows command-line program under Wine, in a real console (Wine's
# console on a pseudo-terminal): in code pages 936 and 850 alike, the Chinese
# status lines and file names it writes on standard output and standard error
# are read back from the terminal as they were written (the program writes
# the console UTF-16, whatever its code page); redirected to a file, they are
# UTF-8; and the program leaves the console's code page as it found it, after
# a success, a failure, wrong usage and an interrupt alike. What is read back
# is how Wine's console renders the text on a terminal, which is as close to
# a person's screen as a test gets.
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

# A T0002 folder under a Chinese name, a Chinese file in category 6, and no
# folder of category 8 (skipped, named on standard error).
mkdir -p "$work/数据/T0002/blocknew"
echo x >"$work/数据/T0002/blocknew/自选股.blk"

# 850 is not the prefix's default (437), so a page changed and put back is
# told apart from a console that was never touched. (The prefixes end in a
# backslash: unquoted, so that it does not escape a closing quote.)
cat >"$work/run.bat" <<BAT
@echo off
chcp 936
"%~1" backup --from %~7 --to %~8 -v --skip-missing 6 8
echo exit %errorlevel%
chcp 850
"%~1" backup --from %~7 --to %~8 -v --skip-missing 6 8
echo exit %errorlevel%
"%~1" backup --from %~7 --to %~8 -v 6 >"%~9"
echo exit %errorlevel%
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
    if tr '\0' ' ' 2>/dev/null <"$p/cmdline" | grep -qF -- "backup --from $slow_from "; then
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
# stands for blanks. The terminal is wide enough for the longest line, which
# the console would otherwise wrap.
output="$(LC_ALL=C.UTF-8 script -qec "stty cols 300 2>/dev/null; $(printf '%q ' "$here/../../scripts/wine-run.sh" cmd /c \
  "$(windows_path "$work/run.bat")" "$(windows_path "$program")" \
  "$(windows_path "$work/missing/T0002/")" "$(windows_path "$work/bak/")" \
  "$slow_from" "$(windows_path "$work/slow/bak/")" "$(windows_path "$work/slow.out")" \
  "$(windows_path "$work/数据/T0002/")" "$(windows_path "$work/bak/")" \
  "$(windows_path "$work/file.out")")" /dev/null </dev/null |
  perl -pe 's/\e\[(\d*)C/" " x ($1 || 1)/ge; s/\e\[[0-9;?]*[A-Za-z]//g; s/\r//g')"
wait "$watcher"
echo "$output"

# The two Chinese runs, in 936 and then in 850: the file, the category's and
# the job's status lines on standard output, the skipped category on
# standard error.
chinese="Active code page: 936
skipped category 08 (DLL函数): not present at \"$(windows_path "$work/数据/T0002/dlls")\"
$(windows_path "$work/数据/T0002/blocknew/自选股.blk")
提示：自选股等板块备份完成！
提示：所选项目全部备份完成！"
shown="$(grep -E '^(Active code page|Z:|提示|skipped)' <<<"$output" | head -10 | sed 's/ *$//')"
if [ "$shown" != "$chinese
${chinese/Active code page: 936/Active code page: 850}" ]; then
  echo "FAILED: expected in code page 936 and again in 850:"
  echo "$chinese"
  exit 1
fi
if ! grep -qF "提示：所选项目全部备份完成！" "$work/file.out"; then
  echo "FAILED: the output redirected to a file is not UTF-8:"
  od -c "$work/file.out" | head
  exit 1
fi

expected="Active code page: 936
exit 0
Active code page: 850
exit 0
exit 0
exit 0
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
echo "passed: Chinese names and texts on the console in code pages 936 and 850, UTF-8 in a file;"
echo "code page 850 kept after exit 0, exit 1, exit 2 and exit 130 (interrupted)"
