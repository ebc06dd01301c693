#!/usr/bin/env bash
# Installs the Debian packages the builds and the tests need, when missing.
#   scripts/deps.sh            everything (Linux and Windows builds, tests)
#   scripts/deps.sh linux      only what the Linux build needs
# qt6-translations-l10n: Qt's Chinese texts for its standard buttons (确定,
# 取消); the window loads them at start and stays English without them.
set -euo pipefail

linux=(cmake make g++ googletest qt6-base-dev qt6-translations-l10n util-linux clang-format)
windows=(g++-mingw-w64-x86-64 wine64 xvfb fonts-noto-cjk fontconfig imagemagick x11-utils)

case "${1:-all}" in
  linux) wanted=("${linux[@]}") ;;
  *) wanted=("${linux[@]}" "${windows[@]}") ;;
esac

missing=()
for package in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "deps.sh: installing ${missing[*]}" >&2
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
