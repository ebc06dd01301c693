#!/usr/bin/env bash
# Builds the Linux and the Windows programs and runs every test: the Linux
# programs natively (window tests with Qt offscreen), the Windows programs
# under Wine with a virtual X display; then makes the packages
# (scripts/package.sh) and checks them (tests/packaging/check_packages.sh).
# Installs what is missing first. KV_JOBS caps the parallel jobs (default:
# the processors). Each step says on standard error what it does and where
# its log goes, and every 20 s that it is still at it; what did not pass is
# shown on standard output after each test step, which ends with one
# summary line: "tests: N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
jobs="${KV_JOBS:-$(nproc)}"
. scripts/lib.sh

scripts/deps.sh || exit 1

# Warnings are errors here; builds by hand keep them as warnings.
werror=(-DKV_WERROR=ON)

log="$root/build/test-logs"
mkdir -p "$log"
passed=0
failed=0
status=0

# ctest prints "NN% tests passed, F tests failed out of T".
count() {
  local line
  line="$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$1" | tail -n 1)"
  if [ -z "$line" ]; then
    failed=$((failed + 1))
    return
  fi
  local f t
  f="$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")"
  t="$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$line")"
  passed=$((passed + t - f))
  failed=$((failed + f))
}

run_platform() {
  local preset="$1"
  if ! kv_step "$log/$preset-configure.log" "$preset: configuring (cmake --preset $preset)" \
         cmake --preset "$preset" "${werror[@]}"; then
    status=1 failed=$((failed + 1))
    return
  fi
  if ! kv_step "$log/$preset-build.log" "$preset: building" \
         cmake --build --preset "$preset" -j "$jobs"; then
    grep -E -B2 -A6 'error|Error' "$log/$preset-build.log" | head -n 80 >&2
    status=1 failed=$((failed + 1))
    return
  fi
  # Each test case is a ctest case: only what did not pass is shown, read
  # from the log once ctest has ended (in place of the log's last lines).
  local code=0
  KV_LOG_LINES=0 kv_step "$log/$preset-test.log" "$preset: running the tests (ctest -j $jobs)" \
    ctest --preset "$preset" -j "$jobs" --timeout 600 --output-on-failure || code=$?
  grep -E -v '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed|^ +Start +[0-9]+: ' "$log/$preset-test.log"
  if [ "$code" -ne 0 ] && [ "$preset" = windows ]; then
    rerun_unstarted "$preset" && code=0
  fi
  [ "$code" -eq 0 ] || status=1
  count "$log/$preset-test.log"
}

# Under a full load Wine now and then fails to start a program at all: its
# case fails within a hundredth of a second, before its test began (no
# "[ RUN" line of its own). Those cases, and only those, run once more, one
# at a time, and the run says which; the log's last count is then the one
# after them. Succeeds when every failed case was such a one and passed.
rerun_unstarted() {
  local preset="$1" testlog="$log/$1-test.log" names failed_all
  failed_all="$(grep -cE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .*\*\*\*' "$testlog")"
  names="$(awk '
    function done_case() { if (name != "" && !ran) print name; name = "" }
    /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / {
      done_case()
      if ($0 ~ /\*\*\*/) { name = $4; ran = 0 }
      next
    }
    /^ +Start +[0-9]+: / { done_case(); next }
    /^\[ RUN +\]/ { ran = 1 }
    END { done_case() }' "$testlog")"
  [ -n "$names" ] || return 1
  local count_names again=0 still=0 name
  count_names="$(wc -l <<<"$names")"
  kv_say "$preset: Wine did not start $count_names case(s); running them once more: $(tr '\n' ' ' <<<"$names")"
  while IFS= read -r name; do
    if ctest --preset "$preset" --timeout 600 --output-on-failure -R "^${name//./\\.}\$" \
         >>"$log/$preset-rerun.log" 2>&1; then
      again=$((again + 1))
    else
      still=$((still + 1))
      echo "$preset: $name failed when run again (log: $log/$preset-rerun.log)"
    fi
  done <<<"$names"
  local line total left
  line="$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$testlog" | tail -n 1)"
  total="$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$line")"
  left=$((failed_all - again))
  echo "$preset: $again case(s) Wine had not started passed when run again"
  echo "after the cases run again: $(( (total - left) * 100 / total ))% tests passed, $left tests failed out of $total" >>"$testlog"
  [ "$left" -eq 0 ]
}

# The sources are formatted as .clang-format says.
if kv_step "$log/format.log" "checking the sources' format (scripts/format-check.sh)" \
     scripts/format-check.sh; then
  passed=$((passed + 1))
else
  failed=$((failed + 1)) status=1
fi

run_platform linux

# The file layer, the jobs and the command line once more under the
# sanitizers: AddressSanitizer with UBSan, then ThreadSanitizer for the copy
# pool. Any report ends the test that meets it with a failure.
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
run_platform linux-asan
run_platform linux-tsan

# The fuzz targets of the path rules and of the command line's parser
# (tests/fuzz), each a ctest case that fuzzes for a fixed time from its
# corpus; a crash, a broken promise or a sanitizer report fails it.
run_platform linux-fuzz

# The Windows programs: a Wine prefix of our own and a virtual display for
# the window tests. Wine starts once per test case; the Wine server of each
# prefix (the usual one and the 144-DPI one) is started by the first case and
# stays until the end of the run, instead of one for each case.
export WINEPREFIX="${WINEPREFIX:-$root/build/wine-prefix}"
export WINEDEBUG=-all
stop_wine_servers() {
  local prefix
  for prefix in "$WINEPREFIX" "$WINEPREFIX"-dpi*; do
    [ -d "$prefix" ] && WINEPREFIX="$prefix" kv_stop_wine_server
  done
  return 0
}
kv_say "windows: preparing the Wine prefix $WINEPREFIX and a virtual X display"
if . scripts/wine-env.sh && kv_start_xvfb 1280x1024x24; then
  export KV_WINE_PERSISTENT=1
  trap stop_wine_servers EXIT
  run_platform windows
  stop_wine_servers
  trap - EXIT
  unset KV_WINE_PERSISTENT
  kill "$KV_XVFB_PID" 2>/dev/null
  wait "$KV_XVFB_PID" 2>/dev/null
else
  kv_say "windows: no Wine prefix or no X display, tests not run"
  status=1 failed=$((failed + 1))
fi

# The packages a user installs, made from the builds above and checked; each
# check counts as a test.
if kv_step "$log/package.log" "packages: making them (scripts/package.sh)" scripts/package.sh; then
  code=0
  KV_LOG_LINES=0 kv_step "$log/package-checks.log" \
    "packages: checking them (tests/packaging/check_packages.sh)" \
    tests/packaging/check_packages.sh || code=$?
  cat "$log/package-checks.log"
  [ "$code" -eq 0 ] || status=1
  line="$(grep -E '^package checks: [0-9]+ passed, [0-9]+ failed' "$log/package-checks.log" | tail -n 1)"
  if [ -n "$line" ]; then
    passed=$((passed + $(sed -E 's/^package checks: ([0-9]+) passed.*/\1/' <<<"$line")))
    failed=$((failed + $(sed -E 's/.* ([0-9]+) failed.*/\1/' <<<"$line")))
  else
    failed=$((failed + 1))
  fi
else
  status=1 failed=$((failed + 1))
fi

echo
echo "tests: $passed passed, $failed failed"
[ "$failed" -eq 0 ] || status=1
exit "$status"
