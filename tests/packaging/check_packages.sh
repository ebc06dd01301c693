#!/usr/bin/env bash
# Checks the packages that scripts/package.sh made, as a user meets them:
# what each one holds, the metadata that a desktop and a package manager read,
# and the programs run from the unpacked files (the Windows one under Wine).
# Then the two ways scripts/package.sh can be stopped: a tool missing, a full
# disk. Each check prints one line, "ok: ..." or "FAILED: ..." followed by
# what it saw; the last line is "package checks: N passed, N failed, N skipped".
#
#   tests/packaging/check_packages.sh [PACKAGES_FOLDER]    (default build/packages)
#
# Needs what scripts/deps.sh installs. The full-disk check needs root (for a
# private mount) and skips itself, saying why, without it.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
packages="${1:-$root/build/packages}"
. "$root/scripts/lib.sh"

passed=0
failed=0
skipped=0

# check WHAT FUNCTION [ARGS...]: the check passes when FUNCTION returns 0.
# What FUNCTION prints is shown below the line; on success only its first
# line, which says what was seen.
check() {
  local what="$1" output
  shift
  if output="$("$@" 2>&1)"; then
    passed=$((passed + 1))
    if [ -n "$output" ]; then echo "ok: $what: $(head -n 1 <<<"$output")"; else echo "ok: $what"; fi
  else
    failed=$((failed + 1))
    echo "FAILED: $what"
    sed 's/^/    /' <<<"$output"
  fi
}
skip() {
  skipped=$((skipped + 1))
  echo "skipped: $1"
}
finish() {
  echo "package checks: $passed passed, $failed failed, $skipped skipped"
  [ "$failed" -eq 0 ]
  exit
}

# The version is set in one place, the top CMakeLists.txt.
version_of() { sed -n "s/^set($1 \([0-9.]*\))\$/\1/p" "$root/CMakeLists.txt"; }
file_version="$(version_of KV_FILE_VERSION)"
product_version="$(version_of KV_PRODUCT_VERSION)"
deb="$packages/korvella-datatool_${file_version}_amd64.deb"
tgz="$packages/korvella-datatool-${file_version}-linux-x86_64.tar.gz"
zip="$packages/korvella-datatool-${file_version}-windows-x86_64.zip"
tgz_top="korvella-datatool-${file_version}-linux-x86_64"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

packages_present() {
  local file
  for file in "$deb" "$tgz" "$zip"; do
    if [ -s "$file" ]; then basename "$file"; else echo "missing: $file"; fi
  done | paste -sd ' '
  for file in "$deb" "$tgz" "$zip"; do [ -s "$file" ] || return 1; done
}
check "the three packages of version $file_version are in $packages" packages_present
[ "$failed" -eq 0 ] || finish

# ---- what a package holds ------------------------------------------------------------

icon_sizes=(16 24 32 48 64 128 256)
# The installed tree, relative to the prefix; '*' for the AppStream file,
# named after its component id.
installed=(bin/korvella-datatool bin/korvella-datatool-cli
           share/applications/korvella-datatool.desktop)
for size in "${icon_sizes[@]}"; do installed+=("share/icons/hicolor/${size}x${size}/apps/korvella-datatool.png"); done
installed+=("share/metainfo/*.metainfo.xml"
            share/man/man1/korvella-datatool.1.gz share/man/man1/korvella-datatool-cli.1.gz
            share/bash-completion/completions/korvella-datatool-cli
            share/doc/korvella-datatool/guide-zh_CN.md
            share/doc/korvella-datatool/screenshot-linux.png share/doc/korvella-datatool/screenshot-windows.png
            share/doc/korvella-datatool/README.md share/doc/korvella-datatool/backup-record.md
            share/doc/korvella-datatool/LICENSE)
# The user guide's source, which every package carries in one form or another.
guide="$root/docs/使用说明.md"

# same_entries LISTING PATTERN...: LISTING (one path a line, folders ending
# in '/') holds exactly one file for each pattern and no other file, and no
# folder that holds none of them.
same_entries() {
  local listing="$1" entry pattern bad=0
  shift
  local -A matched=()
  while IFS= read -r entry; do
    [ -n "$entry" ] || continue
    if [[ "$entry" == */ ]]; then
      local holds=0 p
      for p in "$@"; do [[ "$p" == "$entry"* ]] && holds=1; done
      [ "$holds" -eq 1 ] || { echo "a folder that holds nothing expected: $entry"; bad=1; }
      continue
    fi
    local found=""
    for pattern in "$@"; do
      # shellcheck disable=SC2053  # the pattern is meant to match
      [[ "$entry" == $pattern ]] && found="$pattern" && break
    done
    if [ -z "$found" ]; then
      echo "a file that should not be there: $entry"
      bad=1
    elif [ -n "${matched[$found]:-}" ]; then
      echo "more than one file for $found: ${matched[$found]}, $entry"
      bad=1
    else
      matched[$found]="$entry"
    fi
  done <"$listing"
  for pattern in "$@"; do
    [ -n "${matched[$pattern]:-}" ] || { echo "missing: $pattern"; bad=1; }
  done
  [ "$bad" -eq 0 ] && echo "$# files, nothing else"
  return "$bad"
}

deb_lists_the_files() {
  # "./usr/bin/x" and, for folders, "./usr/bin/"; the path is the sixth field.
  dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./||; /^$/d' >"$work/deb.list" || return 1
  # Debian wants its copyright file and changelog in every package.
  same_entries "$work/deb.list" "${installed[@]/#/usr/}" \
    usr/share/doc/korvella-datatool/copyright usr/share/doc/korvella-datatool/changelog.gz
}
check "dpkg-deb -c lists the installed files and Debian's copyright and changelog.gz" deb_lists_the_files

deb_control() {
  local field value bad=0
  dpkg-deb -f "$deb" >"$work/control" || return 1
  for field in Package:korvella-datatool Version:"$file_version" Architecture:amd64; do
    value="$(dpkg-deb -f "$deb" "${field%%:*}")"
    [ "$value" = "${field#*:}" ] || { echo "${field%%:*} is \"$value\", not \"${field#*:}\""; bad=1; }
  done
  dpkg-deb -f "$deb" Maintainer | grep -Eq '^[^<]+ <[^@ ]+@[^> ]+>$' || { echo "no maintainer with an address"; bad=1; }
  [ -n "$(dpkg-deb -f "$deb" Section)" ] || { echo "no section"; bad=1; }
  # The project has no public address: a Homepage would send users nowhere.
  [ -z "$(dpkg-deb -f "$deb" Homepage)" ] || { echo "a Homepage: $(dpkg-deb -f "$deb" Homepage)"; bad=1; }
  local description
  description="$(dpkg-deb -f "$deb" Description)"
  [ -n "$(head -n 1 <<<"$description")" ] || { echo "no short description"; bad=1; }
  [ "$(wc -l <<<"$description")" -ge 3 ] || { echo "no long description"; bad=1; }
  # dpkg-shlibdeps writes the Qt libraries with the least versions the
  # programs need; Qt's translations, for its Chinese buttons, are named
  # beside them.
  local depends library
  depends="$(dpkg-deb -f "$deb" Depends)"
  for library in libqt6core6 libqt6gui6 libqt6widgets6 libc6 libstdc++6 libssl3; do
    grep -Eq "(^|, )${library//+/\\+} \(>= [^)]+\)" <<<"$depends" ||
      { echo "Depends does not name $library: $depends"; bad=1; }
  done
  grep -Eq "(^|, )qt6-translations-l10n(,|$)" <<<"$depends" ||
    { echo "Depends does not name qt6-translations-l10n: $depends"; bad=1; }
  [ "$bad" -eq 0 ] && echo "Depends: $depends; Section: $(dpkg-deb -f "$deb" Section); Maintainer: $(dpkg-deb -f "$deb" Maintainer)"
  cat "$work/control"
  return "$bad"
}
check "dpkg-deb -I: name, version, maintainer, section, descriptions, Depends on Qt 6 and its translations, no Homepage" deb_control

# Clean: no error and no warning (a program without its manual page, a
# document in the wrong place, ...); what it only notes is shown.
deb_lintian() {
  local output code
  lintian --fail-on error,warning "$deb" >"$work/lintian.out" 2>&1
  code=$?
  output="$(grep -v '^running with root privileges' "$work/lintian.out")"
  if [ "$code" -ne 0 ] || grep -qE '^(E|W):' <<<"$output"; then
    echo "lintian exit code $code"
    echo "$output"
    return 1
  fi
  echo "no error, no warning$( [ -n "$output" ] && printf '; it notes: %s' "$(paste -sd ';' <<<"$output")")"
}
check "lintian reports no error and no warning in the .deb" deb_lintian

mkdir -p "$work/deb"
dpkg -x "$deb" "$work/deb"
tree="$work/deb/usr"

# A small T0002 folder: single files, a folder tree, a pattern.
sample="$work/sample/T0002"
mkdir -p "$sample/blocknew/sub"
echo scheme >"$sample/scheme.dat"
echo config >"$sample/user.ini"
echo block >"$sample/blocknew/zxg.blk"
echo nested >"$sample/blocknew/sub/inner.blk"
echo screen >"$sample/best.cos"
echo other >"$sample/kvlline.dat"  # category 2, not chosen
backup_lines="提示：配色方案文件备份完成！
提示：自选股等板块备份完成！
提示：条件选股方案备份完成！
提示：用户配置文件备份完成！
提示：所选项目全部备份完成！"
# backup_result CODE OUT ERR BACKUP_FOLDER: what a backup of categories
# 1 6 11 12 of the sample must have printed and copied.
backup_result() {
  local code="$1" out="$2" err="$3" bak="$4"
  if [ "$code" -ne 0 ] || [ "$out" != "$backup_lines" ] || [ -n "$err" ]; then
    echo "exit code $code, standard output:"; echo "$out"; echo "standard error:"; echo "$err"
    return 1
  fi
  local copied expected actual
  copied="$(printf '%s\n' best.cos blocknew/sub/inner.blk blocknew/zxg.blk scheme.dat user.ini)"
  # The backup's own record beside the copies.
  expected="$(printf '%s\n' $copied korvella-record.sha256 korvella-record.txt | sort)"
  actual="$(cd "$bak" && find . -type f | sed 's|^\./||' | sort)"
  [ "$actual" = "$expected" ] || { echo "the backup holds:"; echo "$actual"; return 1; }
  local file
  for file in $copied; do cmp "$sample/$file" "$bak/$file" || return 1; done
  echo "the 4 categories' status lines, the 5 files copied unchanged, and the backup's record"
}

version_line() {
  local out err code
  # With pipefail, the exit code is the program's when it fails.
  out="$("$@" --version 2>"$work/err" | tr -d '\r')"
  code=$?
  err="$(cat "$work/err")"
  if [ "$code" -ne 0 ] || [ "$out" != "korvella-datatool-cli $file_version" ] || [ -n "$err" ]; then
    echo "exit code $code, standard output \"$out\", standard error \"$err\""
    return 1
  fi
  echo "\"$out\""
}

check "the .deb's command line, unpacked with dpkg -x, prints its version" version_line "$tree/bin/korvella-datatool-cli"

deb_backup() {
  local out code
  out="$("$tree/bin/korvella-datatool-cli" backup --from "$sample/" --to "$work/deb-bak/" 1 6 11 12 2>"$work/err")"
  code=$?
  backup_result "$code" "$out" "$(cat "$work/err")" "$work/deb-bak"
}
check "the .deb's command line backs up a sample T0002 folder" deb_backup

deb_window_offscreen() {
  mkdir -p -m 700 "$work/runtime"
  XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=offscreen "$tree/bin/korvella-datatool" \
    >"$work/offscreen.out" 2>&1 &
  local pid=$!
  sleep 2
  if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid"
    echo "it ended at once, exit code $?:"
    cat "$work/offscreen.out"
    return 1
  fi
  kill "$pid"
  wait "$pid" 2>/dev/null
  echo "still running after 2 s$( [ -s "$work/offscreen.out" ] && printf '; it said: %s' "$(paste -sd ' ' "$work/offscreen.out")")"
}
check "the .deb's window program starts offscreen (QT_QPA_PLATFORM=offscreen)" deb_window_offscreen

# The title as the X server has it (_NET_WM_NAME), on a virtual display.
deb_window_title() {
  local display="" pid window title="" expected="Korvella数据维护工具 V$file_version"
  kv_start_xvfb 1024x768x24 || return 1
  # The check runs in a subshell of its own: whatever way it ends, the
  # display goes with it. (The number now: the variable is gone by then.)
  # shellcheck disable=SC2064
  trap "kill $KV_XVFB_PID 2>/dev/null" EXIT
  display="$DISPLAY"
  DISPLAY="$display" XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=xcb "$tree/bin/korvella-datatool" \
    >"$work/xcb.out" 2>&1 &
  pid=$!
  # Until the window shows; the cap only guards against a hang.
  for _ in $(seq 1200); do
    for window in $(DISPLAY="$display" xwininfo -root -children 2>/dev/null | awk '/^ +0x/ {print $1}'); do
      DISPLAY="$display" xprop -id "$window" WM_CLASS 2>/dev/null | grep -q '"korvella-datatool"' || continue
      title="$(DISPLAY="$display" xprop -id "$window" _NET_WM_NAME 2>/dev/null | sed -n 's/^_NET_WM_NAME(UTF8_STRING) = "\(.*\)"$/\1/p')"
    done
    [ -n "$title" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  if [ "$title" != "$expected" ]; then
    echo "title \"$title\", not \"$expected\""
    cat "$work/xcb.out"
    return 1
  fi
  echo "\"$title\""
}
check "the .deb's window shows its title, with the version" deb_window_title

# ---- the desktop entry, the icons, the AppStream file, the manual page ----------------------

desktop="$tree/share/applications/korvella-datatool.desktop"
desktop_entry() {
  # Not even a hint.
  local said
  said="$(desktop-file-validate "$desktop" 2>&1)" && [ -z "$said" ] || { echo "$said"; return 1; }
  local icon exec
  icon="$(sed -n 's/^Icon=//p' "$desktop")"
  exec="$(sed -n 's/^Exec=//p' "$desktop")"
  [ "$icon" = korvella-datatool ] || { echo "Icon=$icon names no installed icon"; return 1; }
  [ -x "$tree/bin/${exec%% *}" ] || { echo "Exec=$exec names no installed program"; return 1; }
  echo "valid, no hint; Icon=$icon, Exec=$exec"
}
check "desktop-file-validate passes the .desktop file, which names the icon and program installed" desktop_entry

icons() {
  local i=0 size file got bad=0
  for size in "${icon_sizes[@]}"; do
    file="$tree/share/icons/hicolor/${size}x${size}/apps/korvella-datatool.png"
    got="$(identify -format '%m %wx%h' "$file" 2>&1)"
    [ "$got" = "PNG ${size}x${size}" ] || { echo "$file: $got"; bad=1; }
    # The image of that size in the program's icon, pixel for pixel.
    got="$(compare -metric AE "$root/app/resources/korvella.ico[$i]" "$file" null: 2>&1)"
    [ "$got" = 0 ] || { echo "$file differs from korvella.ico[$i] in $got pixels"; bad=1; }
    i=$((i + 1))
  done
  [ "$bad" -eq 0 ] && echo "${icon_sizes[*]} px, each the same pixels as that size in app/resources/korvella.ico"
  return "$bad"
}
check "the hicolor icons are PNG files of the sizes the icon holds" icons

appstream() {
  local file id bad=0
  file="$(ls "$tree"/share/metainfo/*.metainfo.xml)"
  appstreamcli validate --no-net "$file" >"$work/appstream.out" 2>&1 &&
    # With the desktop entry and the icons, as software centres find them.
    appstreamcli validate-tree --no-net "$work/deb" >>"$work/appstream.out" 2>&1 ||
    { cat "$work/appstream.out"; return 1; }
  id="$(sed -n 's|^ *<id>\(.*\)</id>$|\1|p' "$file")"
  [ "$(basename "$file")" = "$id.metainfo.xml" ] || { echo "$file is not named after its id $id"; bad=1; }
  grep -q '<launchable type="desktop-id">korvella-datatool.desktop</launchable>' "$file" ||
    { echo "it does not launch korvella-datatool.desktop"; bad=1; }
  local tag
  for tag in name summary; do
    grep -q "<$tag>" "$file" || { echo "no English $tag"; bad=1; }
    grep -Eq "<$tag xml:lang=\"zh[-_]CN\">[^<]*[^ -~<][^<]*</$tag>" "$file" || { echo "no Chinese $tag"; bad=1; }
  done
  # The project has no public address: no web address and no screenshot to
  # fetch from one.
  local addresses
  addresses="$(grep -nE '<url|<image|https?://' "$file")"
  [ -z "$addresses" ] || { echo "it names addresses:"; echo "$addresses"; bad=1; }
  [ "$bad" -eq 0 ] && echo "valid; id $id; Chinese name and summary; no web address"
  return "$bad"
}
check "appstreamcli validate --no-net (and validate-tree) passes the AppStream file, which names no address" appstream

manual_page() {
  local page="$tree/share/man/man1/korvella-datatool-cli.1.gz" text warnings bad=0
  warnings="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >"$work/man.txt")"
  [ -z "$warnings" ] || { echo "man -l warns:"; echo "$warnings"; bad=1; }
  text="$(cat "$work/man.txt")"
  local section
  for section in NAME SYNOPSIS DESCRIPTION COMMANDS OPTIONS CATEGORIES "EXIT STATUS" EXAMPLES "SEE ALSO"; do
    grep -q "^$section\$" <<<"$text" || { echo "no section $section"; bad=1; }
  done
  # Every command and option the program's own usage text names. The section
  # of a heading runs to the next heading.
  section_of() { awk -v h="$1" '/^[A-Z]/ {on = ($0 == h)} on' <<<"$text"; }
  local usage word
  usage="$("$tree/bin/korvella-datatool-cli" --help)"
  # An option is described under a tag of its own: "       --to TARGET, --to=TARGET".
  for word in $(grep -oE '(^|[ [|])--?[a-z][a-z-]*' <<<"$usage" | tr -d ' [|' | sort -u); do
    grep -qE -- "^       (-[a-z], )?$word([ ,=]|\$)" <<<"$(section_of COMMANDS; section_of OPTIONS)" ||
      { echo "option $word is not described"; bad=1; }
  done
  for word in $(sed -n 's/^\(usage:\)\? *korvella-datatool-cli \([a-z]\+\) .*/\2/p' <<<"$usage"); do
    grep -q "^   $word " <<<"$(section_of COMMANDS)" || { echo "command $word has no subsection"; bad=1; }
  done
  # The categories --help lists ("  10  自定义数据  ..."), from the program's table.
  local numbers
  numbers="$(sed -n 's/^ *\([0-9]\{1,2\}\)  .*/\1/p' <<<"$usage" | paste -sd ' ')"
  [ -n "$numbers" ] || { echo "--help lists no category"; bad=1; }
  for word in $numbers all; do
    grep -qE "^       $word( |\$)" <<<"$(section_of CATEGORIES)" || { echo "category $word is not listed"; bad=1; }
  done
  # Every exit code the usage text names ("Exit status: 0 done, 1 ..."), and
  # at least the five the program has.
  local codes
  codes="$(sed -n '/^Exit status: /,/^$/p' <<<"$usage" | tr '\n' ' ' | sed 's/^Exit status: //' |
           grep -oE '(^|, )[0-9]+' | tr -d ', ' | sort -nu | paste -sd ' ')"
  [ "$codes" = "0 1 2 130 141" ] || { echo "--help names the exit codes \"$codes\", not 0 1 2 130 141"; bad=1; }
  for word in $codes; do
    grep -qE "^       $word( |\$)" <<<"$(section_of "EXIT STATUS")" || { echo "exit code $word is not listed"; bad=1; }
  done
  # The messages on standard error that are not the job's failures.
  local message
  for message in 'no backups in "ROOT"' \
                 'interrupted' 'Unable to restore into "FOLDER": the folder does not exist.'; do
    # A long tag is filled over two lines.
    section_of DIAGNOSTICS | tr -s ' \n' '  ' | grep -qF -- " $message " ||
      { echo "DIAGNOSTICS does not give: $message"; bad=1; }
  done
  grep -q "Korvella Data Tool $file_version" <<<"$text" || { echo "the footer does not give version $file_version"; bad=1; }
  [ "$bad" -eq 0 ] && echo "no warning; every command and option of --help, categories $numbers and all, exit codes $codes, the empty ROOT and the interrupt"
  return "$bad"
}
check "the manual page renders with man -l without warnings and covers the command line" manual_page

window_manual_page() {
  local page="$tree/share/man/man1/korvella-datatool.1.gz" text warnings bad=0
  warnings="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >"$work/window-man.txt")"
  [ -z "$warnings" ] || { echo "man -l warns:"; echo "$warnings"; bad=1; }
  text="$(cat "$work/window-man.txt")"
  local section
  for section in NAME SYNOPSIS DESCRIPTION CATEGORIES FILES "SEE ALSO"; do
    grep -q "^$section\$" <<<"$text" || { echo "no section $section"; bad=1; }
  done
  section_of() { awk -v h="$1" '/^[A-Z]/ {on = ($0 == h)} on' <<<"$text"; }
  # whatis and apropos read the NAME line.
  grep -qE '^       korvella-datatool +- ' <<<"$(section_of NAME)" || { echo "NAME is not \"korvella-datatool - ...\""; bad=1; }
  # The Chinese summary: the window's own name, in the first lines.
  section_of DESCRIPTION | sed -n 2,3p | grep -q 'Korvella数据维护工具：' ||
    { echo "DESCRIPTION does not start with the Chinese summary"; bad=1; }
  section_of "SEE ALSO" | grep -q 'korvella-datatool-cli(1)' || { echo "SEE ALSO does not name korvella-datatool-cli(1)"; bad=1; }
  # The guide it points to, where the package puts it.
  local named
  named="$(section_of FILES | grep -o '/usr/share/doc/korvella-datatool/[A-Za-z_.-]*' | head -n 1)"
  [ -n "$named" ] && [ -f "$work/deb$named" ] || { echo "FILES names \"$named\", which the .deb does not hold"; bad=1; }
  local word
  for word in $(seq -w 1 13); do
    grep -qE "(^| )$word " <<<"$(section_of CATEGORIES | tr -s ' \n' '  ')" || { echo "category $word is not named"; bad=1; }
  done
  grep -q "Korvella Data Tool $file_version" <<<"$text" || { echo "the footer does not give version $file_version"; bad=1; }
  [ "$bad" -eq 0 ] && echo "no warning; NAME, the Chinese summary, categories 01 to 13, the guide at $named, korvella-datatool-cli(1)"
  return "$bad"
}
check "the window program's manual page renders with man -l without warnings and points to the guide" window_manual_page

bash_completion() {
  local file="$tree/share/bash-completion/completions/korvella-datatool-cli" offered
  # shellcheck disable=SC2016  # expanded by the inner bash
  offered="$(bash -c '. "$1" && COMP_WORDS=(korvella-datatool-cli "") COMP_CWORD=1 &&
                      _korvella_datatool_cli && echo "${COMPREPLY[*]}"' sh "$file" 2>&1)"
  local word
  for word in backup restore cleanup --help --version; do
    [[ " $offered " == *" $word "* ]] || { echo "it offers: $offered; not $word"; return 1; }
  done
  echo "sourced in bash, it offers: $offered"
}
check "the .deb's bash completion, sourced, offers the commands" bash_completion

# readme_links DOC: every relative link of the installed DOC/README.md (a
# picture too) reaches a file beside it in the package, and the copy is the
# sources' README.md but for its links.
readme_links() {
  local doc="$1" target targets bad=0
  targets="$(grep -oE '\]\([^)]+\)' "$doc/README.md" | sed 's/^](//; s/)$//' | sort -u)"
  [ -n "$targets" ] || { echo "the installed README.md has no links"; return 1; }
  for target in $targets; do
    case "$target" in http:* | https:* | mailto:* | '#'*) continue ;; esac
    [ -f "$doc/${target%%#*}" ] || { echo "README.md links to $target, which is not beside it"; bad=1; }
  done
  local link='s/\[[^]]*\]([^)]*)/[…](…)/g'
  diff <(sed "$link" "$root/README.md") <(sed "$link" "$doc/README.md") ||
    { echo "the installed README.md differs from the sources' in more than its links"; bad=1; }
  [ "$bad" -eq 0 ] && echo "each of its links reaches a file beside it: $(paste -sd ' ' <<<"$targets")"
  return "$bad"
}

deb_documents() {
  local doc="$tree/share/doc/korvella-datatool"
  cmp "$doc/LICENSE" "$root/LICENSE" && cmp "$doc/copyright" "$root/LICENSE" &&
    cmp "$doc/guide-zh_CN.md" "$guide" && cmp "$doc/backup-record.md" "$root/docs/backup-record.md" || return 1
  readme_links "$doc" >"$work/readme-links" || { cat "$work/readme-links"; return 1; }
  # Every picture the guide shows lies beside it, as in the sources.
  local picture pictures
  pictures="$(grep -o '!\[[^]]*\]([^)]*)' "$guide" | sed 's/.*(\(.*\))$/\1/')"
  [ -n "$pictures" ] || { echo "the guide shows no picture"; return 1; }
  for picture in $pictures; do
    cmp "$doc/$picture" "$root/docs/$picture" || { echo "the guide's picture $picture is not beside it"; return 1; }
  done
  grep -q '^MIT License$' "$doc/LICENSE" || { echo "LICENSE is not the MIT licence"; return 1; }
  local entry
  entry="$(zcat "$doc/changelog.gz" | head -n 1)"
  [[ "$entry" == "korvella-datatool ($file_version) "* ]] || { echo "the changelog starts: $entry"; return 1; }
  echo "guide-zh_CN.md and its pictures ($(paste -sd ' ' <<<"$pictures")), backup-record.md, LICENSE (MIT) and copyright as in the sources; README.md: $(cat "$work/readme-links"); changelog: $entry"
}
check "the .deb's documents: the guide with its pictures, README.md whose links reach them, backup-record.md, LICENSE, copyright, changelog.gz" deb_documents

# ---- the archive ---------------------------------------------------------------------

tgz_tree() {
  tar -tzf "$tgz" | sed '/^$/d' >"$work/tgz.list" || return 1
  if grep -v "^$tgz_top/" "$work/tgz.list"; then echo "(entries outside $tgz_top/)"; return 1; fi
  sed "s|^$tgz_top/||; /^\$/d" "$work/tgz.list" >"$work/tgz.inner"
  same_entries "$work/tgz.inner" "${installed[@]}" || return 1
  local file
  while IFS= read -r file; do
    [[ "$file" == */ ]] && continue
    cmp "$work/tgz/$tgz_top/$file" "$tree/$file" || return 1
  done <"$work/tgz.inner"
  echo "one folder $tgz_top/ holding the installed files, the same bytes as in the .deb"
}
mkdir -p "$work/tgz"
tar -xzf "$tgz" -C "$work/tgz"
check "the .tar.gz holds the installed tree, as the .deb does" tgz_tree
check "the .tar.gz's command line prints its version" version_line "$work/tgz/$tgz_top/bin/korvella-datatool-cli"
check "the .tar.gz's README.md: its links reach the documents beside it" readme_links \
  "$work/tgz/$tgz_top/share/doc/korvella-datatool"

# ---- the Windows zip -------------------------------------------------------------------

exes=(korvella-datatool.exe korvella-datatool-cli.exe)
zip_files() {
  local listed
  listed="$(unzip -Z1 "$zip" | sort)"
  [ "$listed" = "$(printf '%s\n' LICENSE guide-zh_CN.txt "${exes[@]}" | sort)" ] ||
    { echo "it holds:"; echo "$listed"; return 1; }
  mkdir -p "$work/zip"
  unzip -q "$zip" -d "$work/zip" || return 1
  cmp "$work/zip/LICENSE" "$root/LICENSE" || return 1
  echo "$(paste -sd ' ' <<<"$listed"); LICENSE as in the sources"
}
check "the zip holds exactly the two .exe, guide-zh_CN.txt and LICENSE" zip_files

# The guide as Notepad on a Chinese Windows reads it: UTF-8 with a byte order
# mark (without one it is read as GBK), Windows' line ends, no Markdown left
# (Notepad would show the marks as they are), headings underlined, quoted
# texts set off, lines Notepad need not wrap (tests/docs/check_guide_text.sh,
# which the documents' test runs on the text the build writes); and the words
# of docs/使用说明.md, less the pictures, which the zip does not hold.
zip_guide() {
  local text="$work/zip/guide-zh_CN.txt" bad=0
  "$root/tests/docs/check_guide_text.sh" "$guide" "$text" >"$work/guide-check" || bad=1
  tail -c +4 "$text" | tr -d '\r' >"$work/guide.txt"
  # The same words, whatever the spaces, marks and quotes between them; a
  # heading's rule is no word.
  words() {
    grep -vE '^(!\[[^]]*\]\([^)]*\)| *```.*|=+|-+)$' "$1" | sed 's/^>//; s/^#* //; s/“//g; s/”//g' | tr -d '*` \t\n'
  }
  [ "$(words "$work/guide.txt")" = "$(words "$guide")" ] || {
    words "$work/guide.txt" >"$work/guide.words"
    words "$guide" >"$work/md.words"
    local at
    at="$(cmp "$work/guide.words" "$work/md.words" | sed -n 's/.* byte \([0-9]*\),.*/\1/p')"
    echo "its words are not those of docs/使用说明.md; from byte ${at:-?} of them on:"
    echo "  zip:       $(tail -c +"${at:-1}" "$work/guide.words" | head -c 90)"
    echo "  the guide: $(tail -c +"${at:-1}" "$work/md.words" | head -c 90)"
    bad=1
  }
  if [ "$bad" -eq 0 ]; then
    echo "$(cat "$work/guide-check"); the words of docs/使用说明.md"
  else
    head -n 40 "$work/guide-check"
  fi
  return "$bad"
}
check "the zip's guide-zh_CN.txt is docs/使用说明.md as plain text for Notepad, in UTF-8 with a BOM and CR LF" zip_guide

# value_after KEY: the string after KEY among the UTF-16 strings of a
# version record (keys and values alternate).
value_after() { awk -v k="$1" 'found {print; exit} $0 == k {found = 1}' "$work/record.txt"; }
le32() {  # four bytes, as hex digits in file order, read little-endian
  echo $((16#${1:6:2}${1:4:2}${1:2:2}${1:0:2}))
}
exe_resources() {
  local exe="$1" file="$work/zip/$1" bad=0 listing
  listing="$(wrestool -l "$file")" || return 1
  grep -q -- "--type=14 --name='MAINICON'" <<<"$listing" || { echo "no MAINICON icon group"; bad=1; }
  grep -q -- "--type=16 " <<<"$listing" || { echo "no version record"; bad=1; }
  grep -q -- "--type=24 " <<<"$listing" || { echo "no manifest"; bad=1; }
  [ "$bad" -eq 0 ] || { echo "$listing"; return 1; }

  # The record, read back: the fixed file-information block (after its
  # signature FEEF04BD) and the string table.
  wrestool -x --raw -t16 "$file" >"$work/record.bin" || return 1
  local hex rest fixed
  hex="$(od -An -v -tx1 "$work/record.bin" | tr -d ' \n')"
  rest="${hex#*bd04effe}"
  [ "$rest" != "$hex" ] || { echo "the version record has no fixed file-information block"; return 1; }
  fixed="${rest:8:32}"  # after dwStrucVersion: file version MS, LS, product version MS, LS
  local fms fls pms pls fixed_file fixed_product
  fms="$(le32 "${fixed:0:8}")" fls="$(le32 "${fixed:8:8}")" pms="$(le32 "${fixed:16:8}")" pls="$(le32 "${fixed:24:8}")"
  fixed_file="$((fms >> 16)).$((fms & 65535)).$((fls >> 16)).$((fls & 65535))"
  fixed_product="$((pms >> 16)).$((pms & 65535)).$((pls >> 16)).$((pls & 65535))"
  strings -el "$work/record.bin" >"$work/record.txt"
  [ "$fixed_file" = "$file_version" ] || { echo "fixed block file version $fixed_file"; bad=1; }
  [ "$fixed_product" = "$product_version" ] || { echo "fixed block product version $fixed_product"; bad=1; }
  [ "$(value_after FileVersion)" = "$file_version" ] || { echo "FileVersion \"$(value_after FileVersion)\""; bad=1; }
  [ "$(value_after ProductVersion)" = "$product_version" ] ||
    { echo "ProductVersion \"$(value_after ProductVersion)\""; bad=1; }
  [ "$(value_after OriginalFilename)" = "$exe" ] ||
    { echo "OriginalFilename \"$(value_after OriginalFilename)\""; bad=1; }

  # The program's manifest, and the icon the window program has.
  wrestool -x --raw -t24 "$file" | cmp - "$root/app/resources/korvella-datatool.manifest" ||
    { echo "the manifest is not app/resources/korvella-datatool.manifest"; bad=1; }
  wrestool -x -t14 -n MAINICON "$file" >"$work/$exe.ico" || return 1
  local i=0 size got
  for size in "${icon_sizes[@]}"; do
    got="$(compare -metric AE "$root/app/resources/korvella.ico[$i]" "$work/$exe.ico[$i]" null: 2>&1)"
    [ "$got" = 0 ] || { echo "MAINICON image $i (${size} px) differs from korvella.ico: $got"; bad=1; }
    i=$((i + 1))
  done
  [ "$bad" -eq 0 ] && echo "file version $fixed_file, product version $fixed_product (fixed block and strings), OriginalFilename $exe; MAINICON as korvella.ico; the manifest"
  return "$bad"
}
for exe in "${exes[@]}"; do
  check "$exe carries the version record (read back with wrestool), MAINICON and manifest" exe_resources "$exe"
done

# DLLs every Windows 10 and 11 has; nothing the zip would have to bring.
system_dlls="kernel32 user32 gdi32 comctl32 comdlg32 shell32 shlwapi shcore ole32 oleaut32 advapi32
             version uxtheme dwmapi msvcrt ucrtbase ws2_32 bcrypt"
exe_imports() {
  local dlls dll bad=0
  dlls="$(x86_64-w64-mingw32-objdump -p "$work/zip/$1" | sed -n 's/^\tDLL Name: //p')"
  [ -n "$dlls" ] || { echo "no import table read"; return 1; }
  for dll in $dlls; do
    local name="${dll,,}"
    name="${name%.dll}"
    [[ " $(echo $system_dlls) " == *" $name "* || "$name" == api-ms-win-crt-* ]] ||
      { echo "imports $dll, which is not a system DLL"; bad=1; }
  done
  [ "$bad" -eq 0 ] && echo "$(paste -sd ' ' <<<"$dlls")"
  return "$bad"
}
for exe in "${exes[@]}"; do
  check "$exe imports only system DLLs" exe_imports "$exe"
done

# The command line from the unpacked zip, under Wine.
export WINEPREFIX="${WINEPREFIX:-$root/build/wine-prefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
if . "$root/scripts/wine-env.sh"; then
  windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }
  check "the zip's command line, unpacked, prints its version under Wine" version_line \
    "$KV_WINE" "$work/zip/korvella-datatool-cli.exe"
  zip_backup() {
    local out code
    # With pipefail, the exit code is the program's when it fails.
    out="$("$KV_WINE" "$work/zip/korvella-datatool-cli.exe" backup --from "$(windows_path "$sample/")" \
             --to "$(windows_path "$work/zip-bak/")" 1 6 11 12 2>"$work/err" | tr -d '\r')"
    code=$?
    backup_result "$code" "$out" "$(tr -d '\r' <"$work/err")" "$work/zip-bak"
  }
  check "the zip's command line backs up a sample T0002 folder under Wine" zip_backup
else
  check "a Wine prefix for the zip's command line" false
fi

# ---- scripts/package.sh when it cannot finish ----------------------------------------------

# A listing of the packages folder, to see that nothing in it changed.
folder_state() { (cd "$1" && find . -printf '%p %s %T@\n' | sort); }

tool_missing() {
  # Every command of PATH but dpkg-shlibdeps.
  local bin="$work/path-without-dpkg-shlibdeps" dir before out code
  mkdir -p "$bin"
  local -a dirs
  IFS=: read -r -a dirs <<<"$PATH"
  for ((i = ${#dirs[@]} - 1; i >= 0; i--)); do
    [ -d "${dirs[i]}" ] && ln -sf "${dirs[i]}"/* "$bin/" 2>/dev/null
  done
  rm -f "$bin/dpkg-shlibdeps"
  before="$(folder_state "$packages")"
  out="$(PATH="$bin" "$root/scripts/package.sh" 2>&1)"
  code=$?
  if [ "$code" -eq 0 ] || ! grep -q 'missing dpkg-shlibdeps (package dpkg-dev)' <<<"$out"; then
    echo "exit code $code:"; echo "$out"; return 1
  fi
  [ "$(folder_state "$packages")" = "$before" ] || { echo "it changed $packages"; return 1; }
  echo "exit code $code, \"$(grep missing <<<"$out" | head -n 1)\"; build/packages untouched"
}
check "scripts/package.sh without dpkg-shlibdeps stops, naming it" tool_missing

full_disk() {
  # Room for the .deb and the archive, but not for the zip as well.
  local size out code left
  size=$(( ($(stat -c %s "$deb") + $(stat -c %s "$tgz") + $(stat -c %s "$zip") / 2) / 1024 + 16 ))
  out="$(unshare -m sh -c 'mount -t tmpfs -o size="$1"k kvpackages "$2" || exit 99
                            "$3" >"$4/out" 2>&1; echo $? >"$4/code"; ls -A "$2" >"$4/left"' \
         sh "$size" "$packages" "$root/scripts/package.sh" "$work" 2>&1)"
  [ -f "$work/code" ] || { echo "could not run it in a private mount: $out"; return 1; }
  code="$(cat "$work/code")"
  left="$(cat "$work/left")"
  if [ "$code" -eq 0 ] || [ -n "$left" ] || ! grep -q 'unable to write' "$work/out"; then
    echo "exit code $code; left in the folder: ${left:-nothing}"; cat "$work/out"; return 1
  fi
  echo "exit code $code, \"$(grep 'unable to write' "$work/out" | head -n 1)\"; nothing left in the folder"
}
if [ "$(id -u)" -ne 0 ] || ! command -v unshare >/dev/null; then
  skip "scripts/package.sh on a full disk: needs root and unshare for a private tmpfs"
elif ! unshare -m true 2>/dev/null; then
  skip "scripts/package.sh on a full disk: no private mount here (needs CAP_SYS_ADMIN)"
else
  check "scripts/package.sh on a full disk leaves no package, whole or partial, in build/packages" full_disk
fi

finish
