#!/usr/bin/env bash
# The live count of a long job, as a person at a terminal sees it: the
# command-line program run with its standard error on a pseudo-terminal
# (script(1)) shows the files and bytes copied so far and the category being
# copied, each new count over the last one on the same line (a carriage
# return, no newline), and wipes the line before it ends. With standard error
# in a pipe it prints nothing extra, and its standard output is the same
# either way. Under Wine the Windows program's standard error is Wine's
# console, which redraws what is written: there the count must show and the
# rest hold as on Linux.
#
#   cli_live_progress_test.sh PROGRAM                 (Linux)
#   cli_live_progress_test.sh --wine WINE-RUN PROGRAM.exe
#
# Needs script(1) (util-linux); skips (exit 77) without it.
set -uo pipefail
run=()
if [ "${1:-}" = "--wine" ]; then
  run=("$2")
  shift 2
fi
run+=("$1")
wine=$([ ${#run[@]} -gt 1 ] && echo 1 || echo 0)
command -v script >/dev/null || { echo "no script(1): cannot give the program a terminal"; exit 77; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

if [ "$wine" -eq 1 ]; then
  program_path() { printf 'Z:%s' "$1" | tr / '\\'; }
  # Copies are much slower under Wine.
  files=3000
else
  program_path() { printf '%s' "$1"; }
  files=30000
fi

# Category 10 (extdata) takes a while; 12 is quick.
src="$work/T0002"
mkdir -p "$src/extdata"
echo config >"$src/user.ini"
perl -e 'for my $i (1 .. $ARGV[1]) {
           open my $f, ">", "$ARGV[0]/f$i.dat" or die "$!";
           print $f "file $i\n" x (1 + $i % 50);
         }' "$src/extdata" "$files" || { echo "cannot write the fixture"; exit 1; }

failures=0
fail() {
  echo "FAILED: $1"
  failures=$((failures + 1))
}

# backup TARGET: the arguments of a backup of categories 10 and 12 into TARGET.
backup() { printf '%s\n' backup --from "$(program_path "$src/")" --to "$(program_path "$1/")" 10 12; }

# What runs on the terminal: the program with its standard output in a file
# and its standard error on the terminal.
cat >"$work/on-terminal.sh" <<'SH'
out="$1"
shift
mapfile -t args <"$1"
shift
"$@" "${args[@]}" >"$out"
SH
backup "$work/bak-tty" >"$work/args-tty"
script -qefc "bash '$work/on-terminal.sh' '$work/out-tty' '$work/args-tty' $(printf "'%s' " "${run[@]}")" \
  /dev/null >"$work/terminal" 2>&1
code=$?
[ "$code" -eq 0 ] || fail "on a terminal: exit code $code: $(head -c 500 "$work/terminal")"

# The same backup with standard error in a pipe.
mapfile -t args < <(backup "$work/bak-pipe")
"${run[@]}" "${args[@]}" 2>&1 >"$work/out-pipe" | cat >"$work/err-pipe"
code=${PIPESTATUS[0]}
[ "$code" -eq 0 ] || fail "in a pipe: exit code $code"
[ -s "$work/err-pipe" ] && fail "in a pipe, standard error holds: $(head -c 300 "$work/err-pipe")"

# Standard output is the same, the target's name aside.
expected="提示：自定义数据备份完成！
提示：用户配置文件备份完成！
提示：所选项目全部备份完成！"
[ "$(tr -d '\r' <"$work/out-tty")" = "$expected" ] ||
  fail "standard output with a terminal: $(head -c 300 "$work/out-tty")"
cmp -s "$work/out-tty" "$work/out-pipe" || fail "standard output differs between terminal and pipe"

# The counts shown: "自定义数据: N files, B MB", rising, none above the
# files of the job.
# Wine's console redraws each character with escape sequences around it, a
# blank as "erase, move right": read as the text it shows.
if [ "$wine" -eq 1 ]; then
  shown() { sed 's/\x1b\[K\x1b\[1C/ /g; s/\x1b\[[?0-9;]*[A-Za-z]//g' "$work/terminal"; }
else
  shown() { cat "$work/terminal"; }
fi
counts="$(shown | grep -ao '[0-9]\+ files, [0-9]\+\.[0-9] MB' | sed 's/ files.*//')"
[ -n "$counts" ] || fail "no live count on the terminal: $(head -c 300 "$work/terminal" | od -c | head -n 8)"
previous=0
for count in $counts; do
  [ "$count" -ge "$previous" ] && [ "$count" -le $((files + 1)) ] ||
    fail "count $count after $previous (of $files files)"
  previous="$count"
done

if [ "$wine" -eq 0 ]; then
  # On Linux the terminal has the program's bytes as written: each count
  # starts the line again, nothing but the counts goes there, and the last
  # thing written is the wiped line, back at its start.
  text="$(cat "$work/terminal")"
  [[ "$text" == *$'\n'* ]] && fail "a newline on the terminal: the count is not kept to one line"
  shown=0
  while IFS= read -r -d $'\r' piece; do
    [ -z "$piece" ] && continue
    if [[ "$piece" =~ ^自定义数据:\ [0-9]+\ files,\ [0-9]+\.[0-9]\ MB\ *$ ]]; then
      shown=$((shown + 1))
    elif [[ ! "$piece" =~ ^\ +$ ]]; then
      fail "on the terminal, not a count: \"$piece\""
    fi
  done < <(printf '%s' "$text" | tr -d '\n')
  [[ "$text" =~ $'\r'\ +$'\r'$ ]] || fail "the line is not wiped at the end: $(tail -c 80 "$work/terminal" | od -c | tail -n 4)"
  [ "$failures" -eq 0 ] && echo "$shown counts, each over the last, wiped at the end"
fi
[ "$failures" -eq 0 ] || exit 1
echo "passed: counts $(paste -sd ' ' <<<"$counts") of $files files; nothing extra in a pipe; standard output the same"
