#!/usr/bin/env bash
# --keep from the outside, as scheduled jobs meet it: processes that race and
# processes that are killed.
#
# 1. Two `backup --into ROOT --keep 1` of one source started together, with
#    ROOT also holding 40 backups of another computer whose stamps are later
#    and whose records are large (so that each prune takes a while). After
#    both: each exited 0, the newer of the two backups is there and
#    complete, and no folder is left marked as being removed. A round that
#    breaks any of these is a loss.
# 2. A `backup --into ROOT --keep 1` killed (SIGKILL) while it removes an old
#    backup of 3000 files, at a moment chosen at random by the number of its
#    files still there. After each kill: the old folder is either whole and
#    listed complete, or listed as being removed, or gone; never a folder
#    missing files that is listed complete. The next backup with --keep
#    finishes it.
#
#   cli_retention_test.sh PROGRAM [RACE-ROUNDS [KILLS]]
# Prints the counts of each outcome; exits 1 on a loss or a husk.
set -uo pipefail
program="$1"
rounds="${2:-10}"
kills="${3:-10}"

work="$(mktemp -d)"
pids=()
trap 'for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null; done; rm -rf "$work"' EXIT

failures=0
fail() {
  echo "FAILED ($1): $2"
  failures=$((failures + 1))
}

src="$work/T0002"
mkdir -p "$src/blocknew"
echo config >"$src/user.ini"
echo block >"$src/blocknew/zxg.blk"

# ---- 1. two runs at once ---------------------------------------------------------

root="$work/root"
mkdir -p "$root"
# One large record of another computer, in 40 folders stamped after today.
perl -e '
  my ($root, $count) = @ARGV;
  my $text = "korvella-datatool backup record\nformat: 1\nkind: backup\nstate: complete\n"
           . "program: korvella-datatool-cli\nversion: 0.0.0.1\nhost: another-computer\n"
           . "source: C:\\\\Korvella\\\\T0002\\\\\nsource identity: C:\\\\Korvella\\\\T0002\\\\\n"
           . "selection: 6,12\ncategories: 6,12\nstarted: 2030-01-01T00:00:00Z\n"
           . "ended: 2030-01-01T00:00:09Z\nearlier files: no\nfiles: $count\n";
  for my $i (1 .. $count) {
    $text .= "file: " . ("0" x 64) . " 10 1767225600000000000 blocknew/f$i-" . ("x" x 60) . ".blk\n";
  }
  $text .= "end\n";
  for my $n (1 .. 40) {
    my $folder = sprintf("%s/203001%02d%02d0000", $root, 1 + int(($n - 1) / 20), ($n - 1) % 20);
    mkdir $folder;
    open my $f, ">", "$folder/korvella-record.txt" or die "$!";
    print $f $text;
  }' "$root" 20000 || { echo "cannot write the fixture"; exit 1; }
others=$(ls "$root" | wc -l)

losses=0
both_kept=0
one_kept=0
for round in $(seq 1 "$rounds"); do
  "$program" backup --from "$src" --into "$root" --keep 1 6 12 >"$work/a.out" 2>"$work/a.err" &
  pids=($!)
  "$program" backup --from "$src" --into "$root" --keep 1 6 12 >"$work/b.out" 2>"$work/b.err" &
  pids+=($!)
  wait "${pids[0]}"
  a=$?
  wait "${pids[1]}"
  b=$?
  pids=()
  lost=""
  [ "$a" -eq 0 ] && [ "$b" -eq 0 ] || lost="exit codes $a and $b: $(cat "$work/a.err" "$work/b.err")"
  newer=$( (tail -n 1 "$work/a.out"; tail -n 1 "$work/b.out") | sort | tail -n 1)
  if [ -z "$lost" ]; then
    if ! "$program" verify --backup "$newer" >/dev/null 2>"$work/v.err"; then
      lost="the newer backup $newer is not there whole: $(cat "$work/v.err")"
    elif "$program" list "$root" | grep "  being removed  " >/dev/null; then
      lost="a folder is left marked as being removed"
    elif [ "$(ls "$root" | wc -l)" -ne $((others + 1)) ] && [ "$(ls "$root" | wc -l)" -ne $((others + 2)) ]; then
      lost="$(ls "$root" | wc -l) folders in ROOT"
    fi
  fi
  if [ -n "$lost" ]; then
    losses=$((losses + 1))
    fail "race round $round" "$lost"
  elif [ "$(ls "$root" | wc -l)" -eq $((others + 2)) ]; then
    both_kept=$((both_kept + 1))
  else
    one_kept=$((one_kept + 1))
  fi
  # The next round starts from the other computer's backups alone.
  for folder in "$root"/20[0-2]*; do
    [ -d "$folder" ] && rm -rf "$folder"
  done
done
echo "race: $rounds rounds, $losses losses ($one_kept left one backup of the source, $both_kept both)"

# ---- 2. kills while an old backup is removed ------------------------------------

files=3000
perl -e 'for my $i (1 .. $ARGV[1]) {
           open my $f, ">", "$ARGV[0]/f$i.blk" or die "$!";
           print $f "file $i\n";
         }' "$src/blocknew" "$files" || { echo "cannot write the fixture"; exit 1; }
keeproot="$work/keep"
husks=0
intact=0
marked=0
gone=0
for kill in $(seq 1 "$kills"); do
  rm -rf "$keeproot"
  mkdir -p "$keeproot"
  old=$("$program" backup --from "$src" --into "$keeproot" 6 12 | tail -n 1)
  # A moment at random: at once (while the new backup is copied), once the
  # old record is marked, or once this many of the old backup's files are
  # left.
  total=$(find "$old" -type f | wc -l)
  case $((RANDOM % 10)) in
    0) left=$((total + 1)) ;;
    1) left=$total ;;
    *) left=$((RANDOM % total)) ;;
  esac
  "$program" backup --from "$src" --into "$keeproot" --keep 1 6 12 >"$work/k.out" 2>"$work/k.err" &
  pid=$!
  pids=("$pid")
  while kill -0 "$pid" 2>/dev/null; do
    there=$(find "$old" -type f 2>/dev/null | wc -l)
    if [ "$there" -lt "$left" ] ||
      { [ "$left" -eq "$total" ] && grep -qs "^state: being removed$" "$old/korvella-record.txt"; } ||
      [ "$left" -gt "$total" ]; then
      kill -KILL "$pid" 2>/dev/null
      break
    fi
  done
  wait "$pid" 2>/dev/null
  pids=()
  line=$("$program" list "$keeproot" | grep -F "$old  " || true)
  there=$(find "$old" -type f 2>/dev/null | wc -l)
  if [ ! -d "$old" ]; then
    gone=$((gone + 1))
  elif printf '%s' "$line" | grep -q "  being removed  "; then
    marked=$((marked + 1))
  elif printf '%s' "$line" | grep -q "  complete  " && "$program" verify --backup "$old" >/dev/null 2>&1; then
    intact=$((intact + 1))
  else
    husks=$((husks + 1))
    fail "kill $kill" "with $there files left, list says: $line"
  fi
  # The next prune finishes what the killed one began.
  "$program" backup --from "$src" --into "$keeproot" --keep 1 6 12 >"$work/n.out" 2>"$work/n.err" ||
    fail "kill $kill" "the next backup failed: $(cat "$work/n.err")"
  [ -d "$old" ] && fail "kill $kill" "the next prune left $old"
  "$program" list "$keeproot" | grep "  being removed  " >/dev/null && fail "kill $kill" "a folder is still being removed"
done
echo "kills: $kills, $husks half-removed folders listed complete" \
  "($intact killed before the removal began, $marked marked and part removed, $gone gone)"

[ "$failures" -eq 0 ] || exit 1
echo "all checks passed"
