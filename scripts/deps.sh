#!/usr/bin/env bash
# Installs the Debian packages the builds and the tests need, when missing.
#   scripts/deps.sh            everything (Linux, fuzz and Windows builds, packages, tests)
#   scripts/deps.sh linux      only what the Linux build needs
# exfat-fuse, exfatprogs, ntfs-3g: exFAT and NTFS file systems through their
# FUSE daemons on loop devices, for the tests of backups onto a USB stick.
# qt6-translations-l10n: Qt's Chinese texts for its standard buttons (确定,
# 取消); the window loads them at start and stays English without them.
# jq: the documents' examples read list --json with it, and their check runs
# them (tests/docs/check_documents.sh).
# rsync: the benchmark's peer for nightly backups (rsync --link-dest) and
# for the restore; CI does not run the benchmark.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
. "$root/scripts/lib.sh"

linux=(cmake make g++ googletest libssl-dev qt6-base-dev qt6-translations-l10n fonts-noto-cjk util-linux clang-format
       strace exfat-fuse exfatprogs ntfs-3g jq)
# The fuzz targets: clang and its libFuzzer and sanitizer runtimes.
fuzz=(clang libclang-rt-14-dev)
windows=(g++-mingw-w64-x86-64 wine64 xvfb fontconfig imagemagick x11-utils)
# Making the packages (dpkg-shlibdeps, and file, which CPack uses to find the
# executables) and checking them.
packaging=(dpkg-dev file lintian desktop-file-utils appstream man-db unzip icoutils)
bench=(rsync)

case "${1:-all}" in
  linux) wanted=("${linux[@]}") ;;
  *) wanted=("${linux[@]}" "${fuzz[@]}" "${windows[@]}" "${packaging[@]}" "${bench[@]}") ;;
esac

kv_say "checking that the ${#wanted[@]} Debian packages needed are installed"
missing=()
for package in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
log="$root/build/deps-logs"
if ! kv_step "$log/apt-get-update.log" "reading the package lists (apt-get update)" \
       $sudo apt-get update -qq ||
   ! kv_step "$log/apt-get-install.log" "installing ${missing[*]}" \
       $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
       "${missing[@]}"; then
  kv_say "could not install ${missing[*]}; install them with apt-get and run again"
  exit 1
fi
