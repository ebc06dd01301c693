#!/usr/bin/env bash
# The guide's text writer (app/guide_text.cpp) on a small guide that holds
# each kind of block it meets: headings of three levels with a code span,
# lines that fit and one wrapped among CJK punctuation and a short word,
# messages too long for a line (after a list mark, inside an item, and one
# left alone on a line by the wrapping), a block quote, a picture, a table,
# a code block inside a list item with an empty line. What it writes is
# compared with the text expected, after the byte order mark and the CR LF
# line ends are checked.
#
#   check_guide_text_cases.sh WRITER
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$1" "$here/guide_text_cases.md" "$work/out.txt" || exit 1
[ "$(head -c 3 "$work/out.txt" | od -An -tx1 | tr -d ' ')" = efbbbf ] || { echo "no UTF-8 byte order mark"; exit 1; }
lines="$(wc -l <"$work/out.txt")"
[ "$(grep -c $'\r$' "$work/out.txt")" -eq "$lines" ] || { echo "not every line ends in CR LF"; exit 1; }
tail -c +4 "$work/out.txt" | tr -d '\r' | diff -u "$here/guide_text_cases.txt" - || exit 1
"$here/check_guide_text.sh" "$here/guide_text_cases.md" "$work/out.txt"
