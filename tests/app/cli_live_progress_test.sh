#!/usr/bin/env bash
# The live count of the shipped command-line program where its standard
# error is no terminal: a backup of a tree of many folders, whose walk polls
# the job before each folder it reads, with standard error in a pipe and in a
# file writes not a byte of the count there, and its standard output is the
# same as with standard error on a pseudo-terminal (script(1)). On the
# terminal a count may show or not, as the machine is fast or slow (the count
# itself is tested in-process, with a category made long by the test's file
# layer); each count that shows is well-formed and within the job's files,
# and on Linux the line is wiped before the program ends.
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
else
  program_path() { printf '%s' "$1"; }
fi

# Category 10 (extdata): many files in many folders (fewer under Wine, whose
# copies are much slower); 12: one file.
if [ "$wine" -eq 1 ]; then
  folders=300
  per_folder=10
else
  folders=400
  per_folder=25
fi
files=$((folders * per_folder))
src="$work/T0002"
mkdir -p "$src/extdata"
echo config >"$src/user.ini"
perl -e 'for my $d (1 .. $ARGV[1]) {
           mkdir "$ARGV[0]/d$d" or die "$!";
           for my $i (1 .. $ARGV[2]) {
             open my $f, ">", "$ARGV[0]/d$d/f$i.dat" or die "$!";
             print $f "file $d $i\n" x (1 + $i % 50);
           }
         }' "$src/extdata" "$folders" "$per_folder" || { echo "cannot write the fixture"; exit 1; }

failures=0
fail() {
  echo "FAILED: $1"
  failures=$((failures + 1))
}

# backup TARGET: the arguments of a backup of categories 10 and 12 into TARGET.
backup() { printf '%s\n' backup --from "$(program_path "$src/")" --to "$(program_path "$1/")" 10 12; }

# Off a terminal the program runs on one processor where taskset(1) can put
# it, as on a small machine: it then copies on the thread that walks, and
# reads its folders throughout the job rather than all at its start.
one=()
if command -v taskset >/dev/null; then
  cpu="$(taskset -pc $$ | sed 's/.*: //; s/[-,].*//')"
  one=(taskset -c "$cpu")
fi

# Standard error in a pipe, then in a file: nothing at all.
mapfile -t args < <(backup "$work/bak-pipe")
"${one[@]}" "${run[@]}" "${args[@]}" 2>&1 >"$work/out-pipe" | cat >"$work/err-pipe"
code=${PIPESTATUS[0]}
[ "$code" -eq 0 ] || fail "in a pipe: exit code $code: $(head -c 300 "$work/err-pipe")"
[ -s "$work/err-pipe" ] && fail "in a pipe, standard error holds: $(head -c 300 "$work/err-pipe" | od -c | head -n 4)"

mapfile -t args < <(backup "$work/bak-file")
"${one[@]}" "${run[@]}" "${args[@]}" >"$work/out-file" 2>"$work/err-file"
code=$?
[ "$code" -eq 0 ] || fail "in a file: exit code $code: $(head -c 300 "$work/err-file")"
[ -s "$work/err-file" ] && fail "in a file, standard error holds: $(head -c 300 "$work/err-file" | od -c | head -n 4)"

# On a terminal: the program with its standard output in a file and its
# standard error on the terminal.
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
[ "$code" -eq 0 ] || fail "on a terminal: exit code $code; the terminal: $(head -c 500 "$work/terminal" | od -c | head -n 8); standard output: $(head -c 300 "$work/out-tty")"

# Standard output is the same everywhere, the target's name aside.
expected="提示：自定义数据备份完成！
提示：用户配置文件备份完成！
提示：所选项目全部备份完成！"
[ "$(tr -d '\r' <"$work/out-pipe")" = "$expected" ] ||
  fail "standard output: $(head -c 300 "$work/out-pipe")"
cmp -s "$work/out-pipe" "$work/out-file" || fail "standard output differs between pipe and file"
cmp -s "$work/out-pipe" "$work/out-tty" || fail "standard output differs between pipe and terminal"

# Whatever counts the terminal shows: "自定义数据: N files, B MB", rising, none
# above the files of the job. Wine's console redraws each character with
# escape sequences around it, a blank as "erase, move right": read as the
# text it shows.
if [ "$wine" -eq 1 ]; then
  shown() { sed 's/\x1b\[K\x1b\[1C/ /g; s/\x1b\[[?0-9;]*[A-Za-z]//g' "$work/terminal"; }
else
  shown() { cat "$work/terminal"; }
fi
counts="$(shown | grep -ao '[0-9]\+ files\?, [0-9]\+\.[0-9] MB' | sed 's/ file.*//')"
previous=0
for count in $counts; do
  [ "$count" -ge "$previous" ] && [ "$count" -le $((files + 1)) ] ||
    fail "count $count after $previous (of $files files)"
  previous="$count"
done

if [ "$wine" -eq 0 ] && [ -s "$work/terminal" ]; then
  # On Linux the terminal has the program's bytes as written: each count
  # starts the line again, nothing but the counts goes there, and the last
  # thing written is the wiped line, back at its start.
  text="$(cat "$work/terminal")"
  [[ "$text" == *$'\n'* ]] && fail "a newline on the terminal: the count is not kept to one line"
  while IFS= read -r -d $'\r' piece; do
    [ -z "$piece" ] && continue
    [[ "$piece" =~ ^自定义数据:\ [0-9]+\ files,\ [0-9]+\.[0-9]\ MB\ *$ || "$piece" =~ ^\ +$ ]] ||
      fail "on the terminal, not a count: \"$piece\""
  done < <(printf '%s' "$text" | tr -d '\n')
  [[ "$text" =~ $'\r'\ +$'\r'$ ]] || fail "the line is not wiped at the end: $(tail -c 80 "$work/terminal" | od -c | tail -n 4)"
fi
[ "$failures" -eq 0 ] || exit 1
echo "passed: $files files in $folders folders; nothing on standard error in a pipe or a file; standard output the same on a terminal; $(wc -w <<<"$counts") counts on the terminal, well-formed"
