#!/usr/bin/env bash
# The bash completion of the command line, sourced in bash as bash-completion
# loads it: for each command line typed so far, the words offered.
#
#   cli_completion_test.sh COMPLETION-SCRIPT
set -uo pipefail
script="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/T0002/blocknew" "$work/Tbak"
touch "$work/Tfile"

# shellcheck source=/dev/null
. "$script" || { echo "FAILED: cannot source $script"; exit 1; }

failures=0
# offered EXPECTED WORD...: completing the last WORD of the line offers
# EXPECTED (blank-separated, in any order; bash sorts what it shows).
offered() {
  local expected="$1"
  shift
  COMP_WORDS=(korvella-datatool-cli "$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _korvella_datatool_cli
  local got sorted
  got="$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort | paste -sd ' ')"
  sorted="$(tr ' ' '\n' <<<"$expected" | sed '/^$/d' | sort | paste -sd ' ')"
  if [ "$got" != "$sorted" ]; then
    echo "FAILED: korvella-datatool-cli $* offers \"$got\", not \"$expected\""
    failures=$((failures + 1))
  fi
}

offered "backup restore cleanup list verify --help --version" ""
offered "restore" re
offered "--help" --h
offered "--from --to --into --keep --full-copy --checksum -n --dry-run -v --verbose --skip-missing -h --help" backup -
offered "--json -h --help" list -
offered "--backup --against -h --help" verify -
offered "1 10 11 12 13" verify --backup a --against b 1
offered "--dest --dry-run" cleanup --d
offered "--safety-into --skip-missing" restore --from "$work/Tbak" --s
offered "--from --to --safety-into --no-safety-copy --force -n --dry-run -v --verbose --skip-missing -h --help" restore -
offered "1 2 3 4 5 6 7 8 9 10 11 12 13 all" backup --from "$work/T0002" ""
offered "1 10 11 12 13" restore --from a --to b 1
offered "all" cleanup --dest a 3 a
# A folder is offered where a folder goes, and no file.
offered "$work/T0002 $work/Tbak" backup --from "$work/T"
offered "$work/T0002/blocknew" cleanup --dest "$work/T0002/"
offered "$work/Tbak" restore --to "$work/Tb"
offered "$work/T0002 $work/Tbak" backup --from a --into "$work/T"
offered "$work/T0002 $work/Tbak" list --json "$work/T"
offered "$work/Tbak" verify --backup "$work/Tb"
# A number is not completed.
offered "" backup --from a --into b --keep ""
# Nothing after what is not a command, or after what stands alone.
offered "" frob ""
offered "" --version ""

registered="$(complete -p korvella-datatool-cli 2>&1)"
[ "$registered" = "complete -F _korvella_datatool_cli korvella-datatool-cli" ] ||
  { echo "FAILED: registered as: $registered"; failures=$((failures + 1)); }
[ "$failures" -eq 0 ] || exit 1
echo "passed"
