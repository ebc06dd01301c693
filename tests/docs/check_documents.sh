#!/usr/bin/env bash
# What users read, held to the program it describes: README.md, the guide
# (docs/使用说明.md) with its text copy for the Windows zip, and the EXAMPLES
# of the command line's manual page.
#
#   check_documents.sh SOURCE-DIR CLI GUIDE-TEXT-WRITER
#
# 1. Every code block of README.md and of the guide and every example of the
#    manual page (synopsis blocks aside) is a row of the table below, and
#    every row is a block of a document, so that a block changed in one place
#    and not in the other fails. A row runs its block here, as printed, in
#    bash, in a home of its own: HOME holds the client's T0002 under
#    ~/.wine/drive_c/Korvella and backups where the documents put them, and
#    the program comes first on PATH from a folder named bin (an installed
#    program, as from the .deb). Paths of sticks (/media/...) and of Windows
#    drives (C:\, D:\, E:\) lead into that home. Or the row says why the
#    block cannot run here.
# 2. Every text of the program that a document quotes (status texts, failure
#    texts, warnings, dry-run lines) is found in what the runs printed. A text
#    they cannot show is found in the sources, each of its literal pieces, or
#    among the system's own texts: strerror's in the C locale for Linux, the
#    fixed list below for Windows.
# 3. The guide's text copy, as app/guide_text.cpp writes it for the zip, reads
#    as plain text in Notepad: no Markdown marks, headings underlined, every
#    quoted text set off, no line wider than 100 columns but a command or
#    message standing alone (tests/docs/check_guide_text.sh says what it
#    checks; tests/packaging/check_packages.sh runs it on the zip's copy).
# The documents' commands are text here ("~", "$HOME" and "$(...)" as they
# print them), expanded only by the bash that runs them:
# shellcheck disable=SC2016,SC2088
set -uo pipefail
export LC_ALL=C.UTF-8
src="$1" cli="$2" guide_text="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

# ---- the table ---------------------------------------------------------------
# A row: a line "KIND ARGUMENT", then the block exactly as the document prints
# it, then a line "----".
#   run STATUS    the block, in bash, exits with STATUS
#   win STATUS    lines for a Windows command prompt or a .cmd file, run with
#                 this build (korvella-datatool-cli.exe as
#                 korvella-datatool-cli, paths led into the home, "cd /d" as
#                 cd; "@echo off" and chcp, which only the prompt needs, left
#                 out)
#   cron STATUS   a crontab line: its command, after the five time fields
#   unit STATUS   a systemd unit: its ExecStart command, %h and %u filled in
#   no REASON     cannot run here, and why
#   prints -      what the program prints: each line is a quoted text (2.)
#   said STATUS   in no document: run for the texts it prints (a missing
#                 folder, a failure) and for what a document's example does
#                 when its command fails
# The manual page's example that backs up and then cleans, also run below on
# a T0002 without dlls, where the backup fails and the cleanup must not run.
backup_then_clean='set -o pipefail
made=$(korvella-datatool-cli backup --from ~/.wine/drive_c/Korvella/T0002 all |
       tail -n 1) &&
korvella-datatool-cli cleanup --dest ~/.wine/drive_c/Korvella/T0002 7'
t='~/.wine/drive_c/Korvella/T0002'
table="$(cat <<TABLE
no installs a package (apt, dpkg -i)
sudo apt install ./korvella-datatool_*_amd64.deb
----
no installs a package (apt, dpkg -i)
sudo apt install ./korvella-datatool_<版本>_amd64.deb
----
no unpacks the package (tests/packaging/check_packages.sh unpacks and runs it)
tar -xzf korvella-datatool-*-linux-x86_64.tar.gz --strip-components=1 -C ~/.local
----
no unpacks the package (tests/packaging/check_packages.sh unpacks and runs it)
tar -xzf korvella-datatool-<版本>-linux-x86_64.tar.gz --strip-components=1 -C ~/.local
----
run 0
korvella-datatool-cli backup --from $t all
----
run 0
korvella-datatool-cli restore --from ~/korvella-backup/20240105093000/ \\
    --to $t/ -n all     # what it would change
korvella-datatool-cli restore --from ~/korvella-backup/20240105093000/ \\
    --to $t/ all
----
run 0
korvella-datatool-cli backup --from $t/ \\
    --into /media/me/STICK/korvella --keep 14 --skip-missing all
----
run 0
korvella-datatool-cli list /media/me/STICK/korvella          # newest first
korvella-datatool-cli list --json /media/me/STICK/korvella |
    jq -r '[.[] | select(.kind == "backup" and .state == "complete")][0].folder'
korvella-datatool-cli verify --backup /media/me/STICK/korvella/20261224021500/ all
korvella-datatool-cli verify --backup /media/me/STICK/korvella/20261224021500/ \\
    --against $t/ all
cd /media/me/STICK/korvella/20261224021500 && sha256sum -c korvella-record.sha256
----
no PowerShell (Windows)
Get-Content korvella-record.sha256 | ForEach-Object { \$h, \$p = \$_ -split '  ', 2; if ((Get-FileHash -Algorithm SHA256 -LiteralPath \$p).Hash -ne \$h) { "FAILED \$p" } }
----
cron 0
15 2 * * * korvella-datatool-cli backup --from "\$HOME/.wine/drive_c/Korvella/T0002/" --into /media/me/STICK/korvella --keep 14 --skip-missing all >>"\$HOME/korvella-backup.log" 2>&1
----
unit 0
[Unit]
Description=Back up the Korvella client's user data

[Service]
Type=oneshot
ExecStart=/usr/bin/korvella-datatool-cli backup --from %h/.wine/drive_c/Korvella/T0002/ --into /media/%u/STICK/korvella --keep 14 --skip-missing all
----
no a systemd timer (systemctl --user)
[Unit]
Description=Back up the Korvella client's user data every night

[Timer]
OnCalendar=*-*-* 02:15:00
Persistent=true

[Install]
WantedBy=timers.target
----
no the Windows Task Scheduler (schtasks)
schtasks /create /tn "Korvella backup" /sc daily /st 02:15 /tr "\"C:\Program Files\Korvella\korvella-datatool-cli.exe\" backup --from C:\Korvella\T0002 --into E:\KorvellaBackups --keep 14 --skip-missing all"
----
no a developer's command (scripts/test.sh runs the builds and the tests)
scripts/run.sh              # Linux build (Qt window)
scripts/run.sh --windows    # Windows build, started under Wine
----
no a developer's command (scripts/test.sh runs the builds and the tests)
scripts/test.sh
----
no the source tree, not a command
app/            entry points and resources
ui/             the main window (written once) and the version text
maintenance/    the category table, the backup, the cleanup
platform/       files, widgets, dialogs, version, clock; linux/ win32/ qt/ back ends
tests/          GoogleTest suites, run on both platforms
bench/          benchmark programs and the generator of synthetic T0002 trees
cmake/          mingw-w64 toolchain, helpers, install rules and packages
docs/           the user guide (使用说明.md), manual pages, architecture, screenshots
packaging/      Debian changelog
scripts/        run, test, package, dependencies, Wine prefix, screenshots
----
no a developer's command (scripts/test.sh runs the builds and the tests)
scripts/package.sh
----
no a developer's command (scripts/test.sh runs the builds and the tests)
cmake --preset linux && cmake --build --preset linux --target korvella-bench
build/linux/bench/korvella-bench                 # typical, large, big and folders trees, 5 rounds
build/linux/bench/korvella-bench --trees large --jobs backup --cores all,2,1 --rounds 3
build/linux/bench/korvella-bench --trees million --jobs verify --rounds 1   # 1,000,000 files, large
build/linux/bench/korvella-bench --before OLD/korvella-datatool-cli          # an earlier build beside ours
build/linux/bench/korvella-bench --trees typical,folders300,large --jobs nightly --rounds 3   # needs rsync (scripts/deps.sh)
build/linux/bench/korvella-bench --make-tree large /var/tmp/T0002   # only writes a tree, to profile by hand
----
win 0
cd /d D:\KorvellaDataTool
korvella-datatool-cli.exe restore --from D:\KorvellaDataTool\20250105093000 --to C:\Korvella\T0002 -n all
korvella-datatool-cli.exe restore --from D:\KorvellaDataTool\20250105093000 --to C:\Korvella\T0002 all
----
run 0
korvella-datatool-cli restore --from ~/文档/Korvella数据备份/20250105093000 \\
    --to $t -n all
korvella-datatool-cli restore --from ~/文档/Korvella数据备份/20250105093000 \\
    --to $t all
----
win 0
korvella-datatool-cli.exe list D:\KorvellaDataTool
----
run 0
cp -a ~/文档/Korvella数据备份/20250105093000/. $t/
rm $t/korvella-record.txt $t/korvella-record.sha256
----
run 0
korvella-datatool-cli cleanup --dest $t -n 7 8
----
run 0
mkdir -p ~/文档/Korvella数据备份
korvella-datatool-cli backup --from $t \\
    --into ~/文档/Korvella数据备份 --keep 30 --skip-missing all
----
cron 0
30 21 * * * korvella-datatool-cli backup --from "\$HOME/.wine/drive_c/Korvella/T0002" --into "\$HOME/文档/Korvella数据备份" --keep 30 --skip-missing all >>"\$HOME/korvella-backup.log" 2>&1
----
unit 0
[Unit]
Description=Korvella 数据备份

[Service]
Type=oneshot
ExecStart=/usr/bin/korvella-datatool-cli backup --from %h/.wine/drive_c/Korvella/T0002 --into %h/文档/Korvella数据备份 --keep 30 --skip-missing all
----
no a systemd timer (systemctl --user)
[Unit]
Description=每天备份 Korvella 数据

[Timer]
OnCalendar=*-*-* 21:30
Persistent=true

[Install]
WantedBy=timers.target
----
no systemctl --user, loginctl and journalctl need the user's systemd
systemctl --user daemon-reload
systemctl --user enable --now korvella-backup.timer
loginctl enable-linger
journalctl --user -u korvella-backup.service
----
win 0
@echo off
chcp 65001 >nul
D:\KorvellaDataTool\korvella-datatool-cli.exe backup --from C:\Korvella\T0002 --into E:\Korvella备份 --keep 30 --skip-missing all >>D:\KorvellaDataTool\korvella-backup.log 2>&1
----
no the Windows Task Scheduler (schtasks)
schtasks /Create /SC DAILY /ST 21:30 /TN "Korvella数据备份" /TR D:\KorvellaDataTool\korvella-backup.cmd
----
no PowerShell (Windows)
Get-Content -Encoding UTF8 D:\KorvellaDataTool\korvella-backup.log
----
run 0
korvella-datatool-cli verify --backup ~/文档/Korvella数据备份/20250105093000 all
korvella-datatool-cli verify --backup ~/文档/Korvella数据备份/20250105093000 \\
    --against $t all
----
run 0
cd ~/文档/Korvella数据备份/20250105093000 && sha256sum -c korvella-record.sha256
----
run 0
korvella-datatool-cli backup \\
    --from $t --to ~/korvella-backup 1 6 11 12
----
run 0
$backup_then_clean
----
run 0
korvella-datatool-cli cleanup --dest $t -n 7 8
korvella-datatool-cli cleanup --dest $t -v 7 8
----
run 0
korvella-datatool-cli restore --from ~/korvella-backup/20240105093000 \\
    --to $t -n 1 6
korvella-datatool-cli restore --from ~/korvella-backup/20240105093000 \\
    --to $t 1 6
----
win 0
korvella-datatool-cli.exe restore --from "D:\Korvella数据备份\20240105093000" --to "C:\Korvella\T0002" -n all
----
win 0
korvella-datatool-cli.exe restore --from "D:\Korvella数据备份\20240105093000" --to "C:\Korvella\T0002" --safety-into E:\ 1 6
----
prints -
safety copy of the files this restore replaces: /home/me/korvella-backup/20240301120000/
to undo the restore: korvella-datatool-cli restore --from '/home/me/korvella-backup/20240301120000' --to '/home/me/.wine/drive_c/Korvella/T0002' all
----
cron 0
15 2 * * * korvella-datatool-cli backup --from "\$HOME/.wine/drive_c/Korvella/T0002/" --into /media/me/STICK/korvella --keep 14 --skip-missing all
----
run 0
set -o pipefail
newest=\$(korvella-datatool-cli list --json /media/me/STICK/korvella |
    jq -er '[.[] | select(.kind == "backup" and .state == "complete")][0].folder') &&
korvella-datatool-cli verify --backup "\$newest" all &&
korvella-datatool-cli verify --backup "\$newest" --against $t/ all
----
prints -
The specified path was not found.
category 08 (DLL函数): no folder "/a/T0002/dlls"; --skip-missing passes over missing categories
----
prints -
The specified path was not found.
category 08 (DLL函数): no folder "/home/zhangsan/.wine/drive_c/Korvella/T0002/dlls"; --skip-missing passes over missing categories
----
said 1
rm -r $t/dlls
korvella-datatool-cli backup --from $t --to ~/out -n 6 8
----
said 0
rm -r $t/dlls
korvella-datatool-cli backup --from $t --to ~/out all
----
said 1
rm -r ~/文档/Korvella数据备份
touch ~/文档/Korvella数据备份
$backup_then_clean
status=\$?
[ -e $t/pad/p.pad ] || { echo "the cleanup ran after a failed backup"; exit 3; }
exit \$status
----
said 0
rm -r $t/dlls
korvella-datatool-cli backup --from $t --skip-missing -n -v all
mkdir ~/out
touch ~/out/.kv-1234-0123456789abcdef-1.tmp
korvella-datatool-cli backup --from $t --to ~/out -n 12
korvella-datatool-cli backup --from $t --to ~/out -v 12
korvella-datatool-cli backup --from $t --to ~/out -v 6 12
korvella-datatool-cli cleanup --dest $t -v 7
----
said 1
korvella-datatool-cli backup --from $t --into /media/zhangsan/KVBACKUP/Korvella备份 12
----
said 1
touch ~/afile
korvella-datatool-cli backup --from $t --into ~/afile 12
----
said 1
korvella-datatool-cli backup --from ~/.wine/drive_c/Korvella/T0002/ --to ~/.wine/drive_c/Korvella/T0002/blocknew/ 6
----
said 0
korvella-datatool-cli backup --from ~/.wine/drive_c/Korvella/T0003 --to ~/out 12 && exit 3
# A failure that names its path has no second line; one that names none
# (a missing category folder) has the line naming the category.
out="\$(korvella-datatool-cli backup --from ~/.wine/drive_c/Korvella/T0003 all 2>&1)" && exit 3
[ "\$out" = "Unable to read directory \"\$HOME/.wine/drive_c/Korvella/T0003/\": No such file or directory." ] ||
  { printf '%s\n' "\$out"; exit 3; }
rm -r $t/dlls
out="\$(korvella-datatool-cli backup --from $t --to ~/out 6 8 2>&1)" && exit 3
printf '%s\n' "\$out" | grep -A 1 -xF 'The specified path was not found.' | grep -q '^category 08 (DLL函数): no folder ' ||
  { printf '%s\n' "\$out"; exit 3; }
----
said 1
korvella-datatool-cli backup --from ~/.wine/drive_c/Korvella/T0002x --to ~/out 1
rm $t/user.ini
mkfifo $t/user.ini
korvella-datatool-cli backup --from $t --to ~/out 12
----
said 1
touch ~/afile
korvella-datatool-cli backup --from $t --to ~/afile/bak 12
----
said 1
korvella-datatool-cli cleanup --dest '' 12
----
said 0
korvella-datatool-cli cleanup --dest ~/nothere --skip-missing all && exit 3
korvella-datatool-cli cleanup --dest ~/nothere 12 && exit 3
[ ! -e ~/nothere ] && [ ! -e ~/nothereuser.ini ] || exit 3
----
said 1
mkdir ~/empty
korvella-datatool-cli backup --from ~/empty --to ~/out 1 12
korvella-datatool-cli backup --from ~/empty --to ~/out all
----
said 1
rm $t/scheme.dat
korvella-datatool-cli cleanup --dest $t 1
----
said 1
rm -r $t/gs_bak
korvella-datatool-cli cleanup --dest $t 4
----
said 1
korvella-datatool-cli backup --from $t --to ~/b 1 6 12
korvella-datatool-cli restore --from ~/b --to $t --skip-missing 6 7 12 || exit 2
korvella-datatool-cli restore --from ~/b --to $t 7 12 && exit 2
korvella-datatool-cli restore --from ~/b --to ~/nothere 12 && exit 2
echo new >~/b/blocknew/unlisted.blk
echo changed >$t/blocknew/zxg.blk
rm $t/user.ini
korvella-datatool-cli restore --from ~/b --to $t 2 12 && exit 2
korvella-datatool-cli restore --from ~/b --to $t 2 7 && exit 2
korvella-datatool-cli restore --from ~/b --to $t -n 6 12 || exit 2
korvella-datatool-cli restore --from ~/b --to $t 6 12 || exit 2
mkdir ~/empty
korvella-datatool-cli restore --from ~/empty --to $t --skip-missing 1 2 12 && exit 2
korvella-datatool-cli restore --from ~/empty --to $t --skip-missing 12
----
said 0
made="\$(korvella-datatool-cli backup --from $t 12 | tail -n 1)" || exit 1
case "\$made" in "\$HOME/文档/Korvella数据备份/"2*/) ;; *) echo "an installed program backed up into \$made"; exit 3 ;; esac
----
said 0
mkdir -p ~/r/20240101000000
korvella-datatool-cli backup --from $t --into ~/r 12 &&
korvella-datatool-cli backup --from $t --into ~/r 12 &&
korvella-datatool-cli backup --from $t --into ~/r --keep 1 -n 12 &&
korvella-datatool-cli backup --from $t --into ~/r --keep 1 12
----
TABLE
)"

# Windows' own texts (FormatMessageW in English) that the documents quote,
# each as Windows gives it for its code. Under Wine the texts are shorter
# ("Access denied."), so they cannot be shown here.
windows_texts=(
  "The system cannot find the file specified."                                      # 2
  "The system cannot find the path specified."                                      # 3
  "Access is denied."                                                               # 5
  "The media is write protected."                                                   # 19
  "The device is not ready."                                                        # 21
  "The process cannot access the file because it is being used by another process." # 32
  "There is not enough space on the disk."                                          # 112
  "The filename, directory name, or volume label syntax is incorrect."              # 123
)

# ---- the documents' blocks -----------------------------------------------------
# Each block as a record "DOCUMENT<US>BLOCK", NUL-terminated: the fenced
# blocks of the Markdown files, the .EX blocks of the manual page's EXAMPLES
# with the roff escapes resolved.
blocks() {
  local doc
  for doc in README.md docs/使用说明.md; do
    # A fence may be indented (a block inside a list item), and so is its body.
    awk -v doc="$doc" '
      /^ *```/ {
        if (inside) { printf "%s\037%s%c", doc, body, 0; inside = 0 }
        else { inside = 1; body = ""; indent = match($0, /[^ ]/) - 1 }
        next
      }
      inside { line = substr($0, indent + 1); body = (body == "" ? line : body "\n" line) }' "$src/$doc"
  done
  awk '
    /^\.SH / { examples = ($0 ~ /^\.SH EXAMPLES/) }
    examples && /^\.EX/ { inside = 1; body = ""; next }
    examples && /^\.EE/ { printf "docs/korvella-datatool-cli.1.in\037%s%c", body, 0; inside = 0; next }
    inside { body = (body == "" ? $0 : body "\n" $0) }' "$src/docs/korvella-datatool-cli.1.in" |
    sed -z 's/\\-/-/g; s/\\e/\\/g; s/\\(dq/"/g; s/\\(aq/'"'"'/g; s/\\f[IBRP]//g'
}
# A synopsis: the usage lines, which no one runs.
synopsis() { grep -qE 'CATEGORY\.\.\.|类别\.\.\.' <<<"$1"; }

declare -A kind arg
rows=()
while IFS= read -r -d '' record; do
  head="${record%%$'\n'*}"
  body="${record#*$'\n'}"
  kind["$body"]="${head%% *}"
  arg["$body"]="${head#* }"
  rows+=("$body")
done < <(printf '%s\n' "$table" | awk '
  /^----$/ { printf "%s%c", rec, 0; rec = ""; next }
  { rec = (rec == "" ? $0 : rec "\n" $0) }')

# categories_of TEXT: for each command of the usage lines in TEXT, whether it
# takes categories: "backup required", "verify optional", "list none".
categories_of() {
  perl -ne '
    if (/korvella-datatool-cli\s+(backup|restore|cleanup|list|verify)\b/) { $command = $1; $seen{$command} //= "none"; }
    elsif (/^\s*korvella-datatool-cli\s/ || /^\S/) { $command = undef; }
    next unless defined $command;
    $seen{$command} = "optional" if /\[(?:CATEGORY|类别)\.\.\.\]/;
    $seen{$command} = "required" if /(?<!\[)(?:CATEGORY|类别)\.\.\.(?!\])/;
    END { print "$_ $seen{$_}\n" for sort keys %seen }' <<<"$1"
}
usage="$(categories_of "$("$cli" --help 2>&1)")"
[ "$(wc -l <<<"$usage")" -eq 5 ] || fail "--help did not show the five commands' usage:"$'\n'"$usage"

declare -A in_documents
while IFS=$'\037' read -r -d '' doc block; do
  if synopsis "$block"; then
    # Categories required or optional, as --help has them.
    while read -r command takes; do
      grep -qxF "$command $takes" <<<"$usage" ||
        fail "$doc: its usage of $command has categories $takes; --help: $(grep "^$command " <<<"$usage")"
    done < <(categories_of "$block")
    continue
  fi
  in_documents["$block"]=1
  [ -n "${kind[$block]+set}" ] || fail "$doc: a block that is in no row of the table:"$'\n'"$block"
done < <(blocks)
for body in "${rows[@]}"; do
  [ "${kind[$body]}" = said ] && continue
  [ -n "${in_documents[$body]+set}" ] || fail "a row of the table that is in no document (changed there?):"$'\n'"$body"
done

# ---- the test home ---------------------------------------------------------------
mkdir -p "$work/bin"
cp "$cli" "$work/bin/korvella-datatool-cli"
template="$work/template"
client="$template/.wine/drive_c/Korvella/T0002"
mkdir -p "$client"/{blocknew/sub,pad,dlls,tpool,extdata,gs_bak}
for f in scheme.dat kvlline.dat mark.dat PriCS.dat PriDefault.dat PriGS.dat PriLoc.dat PriPack.dat \
  PriPack_def.dat gridtab.dat user.ini fastxginfo.dat a.cos B.COS blocknew/zxg.blk blocknew/sub/s.blk \
  pad/p.pad dlls/f.dll tpool/p.tp extdata/e.dat gs_bak/g.bak; do
  echo "$f" >"$client/$f"
done
mkdir -p "$template/.config" "$template/文档/Korvella数据备份" "$template/media/zhangsan/KVBACKUP" \
  "$template/E/Korvella备份" "$template/E/KorvellaBackups" "$template/C/Korvella"
# shellcheck disable=SC2016 # $HOME as xdg-user-dirs writes it
echo 'XDG_DOCUMENTS_DIR="$HOME/文档"' >"$template/.config/user-dirs.dirs"
cp -a "$client" "$template/C/Korvella/T0002"
# The zip unpacked where the guide puts it, for the commands that name the
# program by its path there.
mkdir -p "$template/D/KorvellaDataTool"
cp "$cli" "$template/D/KorvellaDataTool/korvella-datatool-cli"
for backup in 文档/Korvella数据备份/20250105093000 korvella-backup korvella-backup/20240105093000 \
  media/me/STICK/korvella/20261224021500 D/KorvellaDataTool/20250105093000 \
  D/Korvella数据备份/20240105093000; do
  "$cli" backup --from "$client/" --to "$template/$backup/" all >/dev/null ||
    fail "could not make the backup $backup of the test home"
done

# in_home SCRIPT: runs SCRIPT in bash in a fresh copy of the test home; its
# output goes to $work/last and to the pool of what the program said.
# Returns its status.
in_home() {
  rm -rf "${work:?}/home"
  cp -a "$template" "$work/home"
  local status
  (cd "$work/home" && env -i HOME="$work/home" USER=me LC_ALL=C.UTF-8 PATH="$work/bin:/usr/bin:/bin" \
    bash -c "$1") >"$work/last" 2>&1
  status=$?
  cat "$work/last" >>"$work/said"
  return "$status"
}
# Paths of sticks and of Windows drives, led into the test home.
media() { sed 's#\([ "=]\)/media/#\1$HOME/media/#g'; }
windows() {
  sed -e '/^@echo off$/d' -e '/^chcp [0-9]* >nul$/d' \
    -e 's#^cd /d #cd #' -e 's#korvella-datatool-cli\.exe#korvella-datatool-cli#g' \
    -e 's#\([CDE]\):\\#$HOME/\1/#g' -e 's#\\#/#g'
}

ran=0 listed=0
: >"$work/printed"
for body in "${rows[@]}"; do
  case "${kind[$body]}" in
    run | said) script="$(media <<<"$body")" ;;
    win) script="$(windows <<<"$body")" ;;
    cron) script="$(sed -E 's/^([^ ]+ +){5}//' <<<"$body" | media)" ;;
    unit)
      script="$(sed -n 's/^ExecStart=//p' <<<"$body" |
        sed -e 's#%h#$HOME#g' -e 's#%u#me#g' -e 's#^/usr/bin/##' | media)" ;;
    no) listed=$((listed + 1)); continue ;;
    prints) printf '%s\n' "$body" >>"$work/printed"; continue ;;
    *) fail "a row of unknown kind ${kind[$body]}"; continue ;;
  esac
  in_home "$script"
  status=$?
  ran=$((ran + 1))
  [ "$status" = "${arg[$body]}" ] || fail "exit status $status, not ${arg[$body]}, of:"$'\n'"$body"$'\n'"$(tail -n 5 "$work/last")"
done

# ---- the texts the documents quote ---------------------------------------------
# Code spans of README.md and the guide, and the bold lines of the manual
# page, that hold a text of the program.
program_text='^(提示：|Unable to |The |Invalid |skipped |category [0-9]+ |warning: |dry run: |removed |would remove |kept |没有选择路径$|interrupted$|standard output closed$|copied |deleted |No such |Not a directory|Permission denied|Read-only file system|File too large|No space left|Input/output error|Access is denied)'
quoted() {
  cat "$work/printed"
  grep -ohE '`[^`]+`' "$src/README.md" "$src/docs/使用说明.md" | sed 's/^`//; s/`$//'
  sed -n 's/^\.B //p' "$src/docs/korvella-datatool-cli.1.in" |
    sed 's/\\-/-/g; s/\\(dq/"/g; s/\\(aq/'"'"'/g; s/\\fI[^\\]*\\fP/…/g; s/\\f[IBRP]//g'
}
LC_ALL=C perl -e 'for (1..133) { $! = $_; print "$!\n" }' >"$work/strerror"
printf '%s\n' "${windows_texts[@]}" >"$work/windows"
# The sources of the program, for the texts no run here can show, and the
# check boxes' captions, which the window puts into its progress texts.
sources=("$src/app" "$src/maintenance" "$src/platform" "$src/ui")
captions="$(sed -n 's/^ *{[0-9]*, "\([^"]*\)".*/\1/p' "$src/maintenance/categories.h" | paste -sd '|')"
[ -n "$captions" ] || fail "no captions found in maintenance/categories.h"

said=0 windows_only=0 from_source=0
while IFS= read -r text; do
  grep -qxF -- "$text" "$work/windows" && { windows_only=$((windows_only + 1)); continue; }
  # A failure text ending in a Windows reason: the reason from the list, the
  # form from the program.
  form="$text"
  for reason in "${windows_texts[@]}"; do
    [ "${text%": $reason"}" != "$text" ] && form="${text%"$reason"}…"
  done
  # Quoted paths and the documents' placeholders match anything, a number
  # any number (the documents' examples are not this home's).
  pattern="$(perl -CSA -e '
    use utf8;
    my $t = $ARGV[0];
    $t =~ s/"[^"]*"/"\x01"/g;
    $t =~ s/……|…|\.\.\.|路径[12]?|文件夹|\b(?:ROOT|FOLDER|PATH|PREFIX|BACKUP|NN|[NBSX])\b/\x01/g;
    $t =~ s/[0-9]+/\x02/g;
    my $re = quotemeta($t);
    $re =~ s/\\?\x01/.*/g;
    $re =~ s/\\?\x02/[0-9]+/g;
    print $re' -- "$form")"
  if grep -aqP -- "$pattern" "$work/said"; then
    said=$((said + 1))
    continue
  fi
  # Not shown here: each literal piece in the sources, or a system's text.
  missing=""
  while IFS= read -r piece; do
    # Too short to tell, or a path of the documents' examples.
    [[ "${#piece}" -ge 2 && "$piece" != */* && "$piece" != *\\* ]] || continue
    grep -qrF -- "$piece" "${sources[@]}" || grep -qxF -- "$piece" "$work/strerror" ||
      grep -qxF -- "$piece." "$work/windows" || missing+=" \"$piece\""
  done < <(perl -CSA -e '
    use utf8;
    my ($t, $captions) = @ARGV;
    $t =~ s/"[^"]*"/\n/g;
    # The progress texts of the window put a caption between their pieces.
    $t =~ s/$captions/\n/g if $t =~ /^提示：正在/;
    $t =~ s/……|…|路径[12]?|文件夹|\b(?:ROOT|FOLDER|PATH|PREFIX|BACKUP|NN|[NBSX])\b|[0-9]+|["（），]/\n/g;
    print join("\n", map { s/^[\s:：,.]+|[\s:：,.]+$//gr } split /\n/, $t), "\n"' -- "$form" "$captions")
  if [ -z "$missing" ]; then
    from_source=$((from_source + 1))
  else
    fail "a quoted text that the program neither printed here nor holds in its sources: $text (not found:$missing)"
  fi
done < <(quoted | grep -E "$program_text" | sort -u)

# ---- the guide's text copy -----------------------------------------------------
if "$guide_text" "$src/docs/使用说明.md" "$work/guide.txt"; then
  "$src/tests/docs/check_guide_text.sh" "$src/docs/使用说明.md" "$work/guide.txt" >"$work/guide-check" ||
    fail "the guide's text copy, as the zip will carry it:"$'\n'"$(grep '^FAILED' "$work/guide-check" | head -n 20)"
else
  fail "$guide_text did not write the guide's text copy"
fi

[ -s "$work/guide-check" ] && echo "the guide's text copy: $(grep -v '^FAILED' "$work/guide-check")"
echo "documents: $ran blocks run, $listed listed as not for here; quoted texts: $said printed here, $from_source found in the sources, $windows_only Windows texts from the fixed list"
[ "$failures" -eq 0 ] || { echo "documents: $failures failures"; exit 1; }
