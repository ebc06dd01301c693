#!/usr/bin/env bash
# The command-line program interrupted in the middle of a long backup, as a
# user or a service manager interrupts it: SIGINT (Ctrl-C at a terminal) and
# SIGTERM on Linux; SIGINT to the Wine process of the Windows program, which
# Wine hands to the program as the console's CTRL_C_EVENT; and a reader of its
# output that goes away (| head). After each: exit
# code 130, "interrupted" on standard error, no category line after the one
# being copied, every file the program listed as copied in the target and no
# other, each the same bytes as its source, and no temporary file anywhere.
#
#   cli_interrupt_test.sh PROGRAM                 (Linux)
#   cli_interrupt_test.sh --wine WINE-RUN PROGRAM.exe
set -uo pipefail
run=()
if [ "${1:-}" = "--wine" ]; then
  run=("$2")
  shift 2
fi
program="$1"
run+=("$program")
wine=$([ ${#run[@]} -gt 1 ] && echo 1 || echo 0)

work="$(mktemp -d)"
pid=""
trap '[ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; rm -rf "$work"' EXIT

# The program's view of a path, and back.
if [ "$wine" -eq 1 ]; then
  program_path() { printf 'Z:%s' "$1" | tr / '\\'; }
  host_paths() { sed 's/^Z://; s|\\|/|g'; }
  signals=(INT)
  # Fewer files under Wine, whose copies are slower; their list is still
  # many times what a pipe holds.
  files=3000
else
  program_path() { printf '%s' "$1"; }
  host_paths() { cat; }
  signals=(INT TERM)
  files=20000
fi

# A T0002 folder whose category 10 (extdata) takes a while: many small files
# of different contents. Category 6 comes before it, 12 after it.
src="$work/T0002"
mkdir -p "$src/blocknew/sub" "$src/extdata"
echo block >"$src/blocknew/zxg.blk"
echo inner >"$src/blocknew/sub/inner.blk"
echo config >"$src/user.ini"
# Long names: the list of the category's files is many times what a pipe
# holds, on any system.
perl -e 'for my $i (1 .. $ARGV[1]) {
           open my $f, ">", "$ARGV[0]/f$i-" . ("x" x 100) . ".dat" or die "$!";
           print $f "file $i\n" x (1 + $i % 50);
         }' "$src/extdata" "$files" || { echo "cannot write the fixture"; exit 1; }

failures=0
fail() {
  echo "FAILED ($1): $2"
  failures=$((failures + 1))
}

interrupt() {
  local signal="$1" bak="$work/bak-$1" out="$work/out-$1" err="$work/err-$1" code line
  local failed_before="$failures"
  # The program lists each file it copies into a pipe that the test reads
  # only up to the first file of category 10 before the stop: the rest of
  # the category's list is many times what the pipe holds, so the program
  # waits in the middle of the category until the stop has come, however
  # fast the machine.
  mkfifo "$work/fifo-$signal"
  # Job control: the program runs in a process group of its own with SIGINT
  # not ignored, as a command typed at a terminal does.
  set -m
  "${run[@]}" backup --from "$(program_path "$src/")" --to "$(program_path "$bak/")" -v 6 10 12 \
    >"$work/fifo-$signal" 2>"$err" &
  pid=$!
  set +m
  exec 3<"$work/fifo-$signal"
  : >"$out"
  while IFS= read -r line <&3; do
    printf '%s\n' "$line" >>"$out"
    [[ "$line" == *extdata* ]] && break
  done
  kill -s "$signal" "$pid" 2>/dev/null
  cat <&3 >>"$out"
  exec 3<&-
  wait "$pid"
  code=$?
  pid=""

  local lines
  lines="$(tr -d '\r' <"$out")"
  [ "$code" -eq 130 ] || fail "$signal" "exit code $code, not 130"
  [ "$(tr -d '\r' <"$err")" = "interrupted" ] ||
    fail "$signal" "standard error: $(tr -d '\r' <"$err" | head -n 5)"
  # Only category 6 was done; nothing after the stop says done.
  local status
  status="$(grep '^提示：' <<<"$lines")"
  [ "$status" = "提示：自选股等板块备份完成！" ] || fail "$signal" "status lines: $status"
  grep -q '^copied ' <<<"$lines" && fail "$signal" "a summary line after the stop"
  [ -e "$bak/user.ini" ] && fail "$signal" "category 12 was copied after the stop"

  # What was listed is what is there, whole.
  local listed there
  listed="$(grep extdata <<<"$lines" | host_paths | sed "s|^$src/||" | sort)"
  there="$(cd "$bak" && find extdata -type f | sort)"
  [ "$listed" = "$there" ] ||
    fail "$signal" "listed $(wc -l <<<"$listed") files of extdata, the target holds $(wc -l <<<"$there"): $(diff <(echo "$listed") <(echo "$there") | head -n 5)"
  local copied
  copied="$(grep -c . <<<"$there")"
  [ "$copied" -gt 0 ] && [ "$copied" -lt "$files" ] ||
    fail "$signal" "$copied of $files files of extdata copied: the stop did not fall inside the category"
  # Files only in the source were not copied; anything else diff reports is
  # a file of the target that is not its source's copy.
  local differ
  # (The backup's record is the target's own.)
  differ="$(diff -rq "$src" "$bak" | grep -v "^Only in $src" | grep -v "^Only in $bak: korvella-record\.")"
  [ -z "$differ" ] || fail "$signal" "the target is not a part of the source: $(head -n 3 <<<"$differ")"
  tr -d '\r' <"$bak/korvella-record.txt" | grep -x 'state: stopped' >/dev/null ||
    fail "$signal" "the record does not say stopped: $(grep '^state' "$bak/korvella-record.txt")"
  local temporary
  temporary="$(find "$bak" "$src" -regextype posix-extended -regex '.*/\.kv-[0-9A-Za-z-]+\.tmp')"
  [ -z "$temporary" ] || fail "$signal" "temporary files left: $(head -n 3 <<<"$temporary")"
  [ "$failures" -eq "$failed_before" ] &&
    echo "SIG$signal: exit $code, 'interrupted', $copied of $files files of extdata copied and listed, whole, no temporary file"
}

# The reader of the output goes away (| head -n 1): the job stops as for an
# interrupt, says so on standard error and exits 141 on Linux (as a shell
# reports a broken pipe), 1 on Windows; a program that the broken pipe
# killed would say nothing.
closed_output() {
  local bak="$work/bak-pipe" err="$work/err-pipe" code expected failed_before="$failures"
  { "${run[@]}" backup --from "$(program_path "$src/")" --to "$(program_path "$bak/")" -v 6 10 12 \
      2>"$err"; echo $? >"$work/rc-pipe"; } | head -n 1 >/dev/null
  code="$(cat "$work/rc-pipe")"
  expected=$([ "$wine" -eq 1 ] && echo 1 || echo 141)
  [ "$code" -eq "$expected" ] || fail pipe "exit code $code, not $expected"
  [ "$(tr -d '\r' <"$err")" = "standard output closed" ] ||
    fail pipe "standard error: $(tr -d '\r' <"$err" | head -n 5)"
  [ -e "$bak/user.ini" ] && fail pipe "category 12 was copied after the output closed"
  local differ temporary
  differ="$(diff -rq "$src" "$bak" | grep -v "^Only in $src" | grep -v "^Only in $bak: korvella-record\.")"
  [ -z "$differ" ] || fail pipe "the target is not a part of the source: $(head -n 3 <<<"$differ")"
  tr -d '\r' <"$bak/korvella-record.txt" | grep -x 'state: stopped' >/dev/null ||
    fail pipe "the record does not say stopped: $(grep '^state' "$bak/korvella-record.txt")"
  temporary="$(find "$bak" "$src" -regextype posix-extended -regex '.*/\.kv-[0-9A-Za-z-]+\.tmp')"
  [ -z "$temporary" ] || fail pipe "temporary files left: $(head -n 3 <<<"$temporary")"
  [ "$failures" -eq "$failed_before" ] &&
    echo "closed output: exit $code, 'standard output closed', whole files only, no temporary file"
}

# Under Wine: the program killed while it copies a large read-only file.
# What it leaves is a partial copy under our temporary name, which must not be
# read-only itself (else nothing removes it and a later copy that draws the
# same name fails); the next backup removes it, lists it, and copies whole.
# The kill comes from the system, at a size of the copy rather than at a
# moment: the program may write files of 16 MiB at most (ulimit -f), and
# writing more ends it (SIGXFSZ).
killed_read_only() {
  local big="$work/T0002-big" bak="$work/bak-killed" out="$work/out-killed" left code
  local failed_before="$failures"
  mkdir -p "$big/extdata"
  truncate -s 64M "$big/extdata/big.dat" && chmod a-w "$big/extdata/big.dat"
  (
    ulimit -f 16384
    exec "${run[@]}" backup --from "$(program_path "$big/")" --to "$(program_path "$bak/")" 10
  ) >/dev/null 2>&1
  code=$?
  left="$(find "$bak" -name '.kv-*.tmp' 2>/dev/null)"
  if [ "$code" -ne $((128 + $(kill -l XFSZ))) ] || [ -z "$left" ]; then
    fail killed "not ended by the file size limit with a partial copy left: exit $code, left \"$left\""
    return
  fi
  [ $((0$(stat -c %a "$left") & 0200)) -ne 0 ] ||
    fail killed "the partial copy is read-only: $(stat -c '%A %n' "$left")"
  "${run[@]}" backup --from "$(program_path "$big/")" --to "$(program_path "$bak/")" -v 10 \
    >"$out" 2>&1
  code=$?
  [ "$code" -eq 0 ] || fail killed "the next backup: exit $code: $(tr -d '\r' <"$out" | head -n 3)"
  grep -q "^removed partial copy: " "$out" || fail killed "the removal is not listed"
  [ -z "$(find "$bak" -name '.kv-*.tmp')" ] || fail killed "the partial copy stays"
  cmp -s "$big/extdata/big.dat" "$bak/extdata/big.dat" || fail killed "the copy is not whole"
  [ "$failures" -eq "$failed_before" ] &&
    echo "killed read-only copy: the partial copy was writable, removed and listed by the next backup"
}

# A nightly backup into a root killed while it copies the one file that
# changed, after it linked the others to its base: the base stays whole
# (verify passes on it), and the killed backup reads as incomplete. The kill
# comes at a size of the copy, as above.
killed_sharing() {
  local src="$work/T0002-nightly" root="$work/root-nightly" code base killed i
  local failed_before="$failures"
  mkdir -p "$src/blocknew" "$src/extdata" "$root"
  for i in $(seq 1 50); do echo "list $i" >"$src/blocknew/l$i.blk"; done
  echo small >"$src/extdata/big.dat"
  "${run[@]}" backup --from "$(program_path "$src/")" --into "$(program_path "$root")" 6 10 \
    >/dev/null 2>&1 || { fail nightly "the base could not be made"; return; }
  base="$(ls "$root")"
  head -c $((24 << 20)) /dev/urandom >"$src/extdata/big.dat"
  (
    ulimit -f 16384
    exec "${run[@]}" backup --from "$(program_path "$src/")" --into "$(program_path "$root")" 6 10
  ) >/dev/null 2>&1
  code=$?
  killed="$(ls "$root" | grep -vx "$base")"
  if [ "$code" -ne $((128 + $(kill -l XFSZ))) ] || [ -z "$killed" ]; then
    fail nightly "not ended by the file size limit in a folder of its own: exit $code"
    return
  fi
  [ "$(stat -c %h "$root/$base/blocknew/l1.blk")" -eq 2 ] ||
    fail nightly "the killed backup had not linked its unchanged files to its base"
  "${run[@]}" verify --backup "$(program_path "$root/$base")" >/dev/null 2>&1 ||
    fail nightly "the base is no longer whole"
  "${run[@]}" list "$(program_path "$root")" 2>/dev/null | grep "$killed" | grep "  incomplete  " >/dev/null ||
    fail nightly "the killed backup is not listed as incomplete"
  [ "$failures" -eq "$failed_before" ] &&
    echo "killed nightly backup: its base verifies, and it reads as incomplete"
}

for signal in "${signals[@]}"; do interrupt "$signal"; done
killed_sharing
closed_output
[ "$wine" -eq 1 ] && killed_read_only
[ "$failures" -eq 0 ] || exit 1
echo "passed"
