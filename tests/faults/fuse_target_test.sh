#!/usr/bin/env bash
# A backup onto a stick mounted through FUSE (exFAT through exfat-fuse, NTFS
# through ntfs-3g), as a person pulls the stick out right after the closing
# text: a file system image on a loop device, mounted by its daemon; the
# backup runs; the moment it has said done, the image is copied as it stands
# under the loop device (what reached the "stick"), and that copy, mounted on
# its own, must hold the backup whole. Also prints how much the device
# received after the closing text (it must be nothing). Then a backup of a
# file whose name such a daemon may not keep must fail naming it.
#
#   fuse_target_test.sh PROGRAM
#
# Needs root, loop devices, /dev/fuse, and for each file system its mkfs and
# its daemon; skips (exit 77), saying why, where none can be made. Runs
# alone: it mounts file systems.
set -uo pipefail
program="$1"
[ "$(id -u)" -eq 0 ] || { echo "skipped: needs root to make loop devices and mount"; exit 77; }
[ -c /dev/fuse ] || { echo "skipped: no /dev/fuse"; exit 77; }
command -v losetup >/dev/null || { echo "skipped: no losetup"; exit 77; }

work="$(mktemp -d)"
loops=()
cleanup() {
  for m in "$work"/mnt "$work"/check; do mountpoint -q "$m" 2>/dev/null && umount "$m"; done
  for l in "${loops[@]}"; do losetup -d "$l" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

# The source: a T0002 folder of 40 MB in 10 files, and a single file.
mkdir -p "$work/T0002/extdata" "$work/mnt" "$work/check"
for i in 0 1 2 3 4 5 6 7 8 9; do
  head -c $((4 << 20)) /dev/urandom >"$work/T0002/extdata/f$i.dat"
done
printf 'user' >"$work/T0002/user.ini"

# Bytes written to a block device so far (its stat's sectors written).
written() { echo $(( $(awk '{print $7}' "/sys/block/$(basename "$1")/stat") * 512 )); }

ran=0 failed=0
for fs in exfat ntfs; do
  case $fs in
    exfat) mkfs=(mkfs.exfat) daemon=mount.exfat-fuse ;;
    ntfs) mkfs=(mkntfs -F -f -Q) daemon=ntfs-3g ;;
  esac
  if ! command -v "${mkfs[0]}" >/dev/null || ! command -v "$daemon" >/dev/null; then
    echo "$fs: skipped: no ${mkfs[0]} or no $daemon"
    continue
  fi
  image="$work/$fs.img"
  truncate -s 256M "$image"
  "${mkfs[@]}" "$image" >/dev/null 2>&1 || { echo "$fs: skipped: ${mkfs[0]} failed"; continue; }
  if ! loop=$(losetup -f --show "$image" 2>/dev/null); then
    echo "$fs: skipped: no loop device"
    continue
  fi
  loops+=("$loop")
  if ! "$daemon" "$loop" "$work/mnt" 2>/dev/null; then
    echo "$fs: skipped: $daemon cannot mount"
    continue
  fi
  if [ "$(stat -f -c %t "$work/mnt")" != 65735546 ]; then
    echo "$fs: skipped: the mount is not FUSE"
    umount "$work/mnt"
    continue
  fi
  ran=$((ran + 1))

  out=$("$program" backup --from "$work/T0002/" --to "$work/mnt/bak/" 10 12 2>&1)
  code=$?
  # Pulled out now: what the device holds is the image as it stands.
  at_done=$(written "$loop")
  cp --sparse=always "$image" "$work/pulled.img"
  umount "$work/mnt"
  blockdev --flushbufs "$loop" 2>/dev/null
  late=$(( $(written "$loop") - at_done ))
  echo "$fs: bytes the device received after the closing text: $late"

  if [ "$code" -ne 0 ] || [ "$(printf '%s\n' "$out" | tail -n 1)" != "提示：所选项目全部备份完成！" ]; then
    echo "$fs: FAILED: the backup did not end done (exit $code): $out"
    failed=$((failed + 1))
    continue
  fi
  check=$(losetup -f --show "$work/pulled.img")
  loops+=("$check")
  if ! "$daemon" -o ro "$check" "$work/check" 2>/dev/null; then
    echo "$fs: FAILED: the image as it stood at the closing text cannot be mounted"
    failed=$((failed + 1))
    continue
  fi
  # The backup's record is there too, saying complete.
  if diff -r -x korvella-record.txt -x korvella-record.sha256 "$work/T0002" "$work/check/bak" \
      >"$work/diff" 2>&1 &&
    grep -qx 'state: complete' "$work/check/bak/korvella-record.txt" 2>>"$work/diff"; then
    echo "$fs: the stick pulled out at the closing text holds the whole backup and its record"
  else
    echo "$fs: FAILED: the stick pulled out at the closing text lacks part of the backup:"
    head -n 5 "$work/diff"
    failed=$((failed + 1))
  fi
  umount "$work/check"

  # Nightly backups into a root on the stick: the second shares what did not
  # change where the file system makes hard links (NTFS), and is a full copy,
  # said once on standard error, where it makes none (exFAT); complete and
  # whole either way.
  if ! "$daemon" "$loop" "$work/mnt" 2>/dev/null; then
    echo "$fs: FAILED: the stick cannot be mounted again"
    failed=$((failed + 1))
    continue
  fi
  mkdir -p "$work/mnt/root"
  "$program" backup --from "$work/T0002/" --into "$work/mnt/root" 10 12 >/dev/null 2>&1
  out=$("$program" backup --from "$work/T0002/" --into "$work/mnt/root" 10 12 2>"$work/err")
  code=$?
  second=$(printf '%s\n' "$out" | tail -n 1)
  hows=$(sed -n 's/^stored: \([a-z]*\) .*/\1/p' "$second/korvella-record.txt" 2>/dev/null | sort -u)
  case $fs in
    exfat) want=copied note="makes no hard links" ;;
    ntfs) want=linked note="" ;;
  esac
  if [ "$code" -ne 0 ] || ! grep -qx 'state: complete' "$second/korvella-record.txt" ||
    [ "$hows" != "$want" ] || { [ -n "$note" ] && ! grep -q "$note" "$work/err"; } ||
    { [ -z "$note" ] && [ -s "$work/err" ]; } || [ "$(grep -c . "$work/err")" -gt 1 ] ||
    ! "$program" verify --backup "$second" >/dev/null 2>&1; then
    echo "$fs: FAILED: the second backup into a root (exit $code, stored: $hows): $(head -n 3 "$work/err")"
    failed=$((failed + 1))
  else
    echo "$fs: the second backup into a root is complete with every file $want${note:+, and says the file system $note}"
  fi
  umount "$work/mnt"

  # A name the daemon may take and then not give back: "ov", an overlong
  # UTF-8 form of "/" (0xC0 0xAF), "x.dat". Where the daemon refuses it the
  # copy fails with its reason; where it takes it, the name read back from
  # the folder is not the one written: the backup fails naming the file
  # either way, never ends complete.
  odd="$work/T0002-odd"
  mkdir -p "$odd/extdata"
  printf 'odd' >"$odd/extdata/$(printf 'ov\xc0\xafx.dat')"
  "$daemon" "$loop" "$work/mnt" 2>/dev/null || { echo "$fs: FAILED: cannot mount again"; failed=$((failed + 1)); continue; }
  out=$("$program" backup --from "$odd/" --to "$work/mnt/odd/" 10 2>&1)
  code=$?
  umount "$work/mnt"
  if [ "$code" -eq 1 ] && printf '%s\n' "$out" | grep -q '^Unable to .*/extdata/ov'; then
    echo "$fs: a name the file system does not keep fails the backup naming the file: $(printf '%s\n' "$out" | grep '^Unable to' | head -n 1)"
  else
    echo "$fs: FAILED: a name the file system does not keep (exit $code): $out"
    failed=$((failed + 1))
  fi
done
[ "$ran" -gt 0 ] || { echo "skipped: no FUSE file system could be made"; exit 77; }
[ "$failed" -eq 0 ]
