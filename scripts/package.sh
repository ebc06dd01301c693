#!/usr/bin/env bash
# Builds the programs and makes the packages a user installs, in build/packages/:
#   korvella-datatool_<version>_amd64.deb             Debian 12: the programs, menu entry, icons,
#                                                      AppStream metadata, both manual pages,
#                                                      the user guide
#   korvella-datatool-<version>-linux-x86_64.tar.gz   the same tree, to unpack under a prefix
#   korvella-datatool-<version>-windows-x86_64.zip    the two .exe, the user guide
#                                                      (guide-zh_CN.txt) and LICENSE
# and prints their paths. Installs what is missing first (scripts/deps.sh).
# A package appears under its final name only once all three are complete.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
out="$root/build/packages"
jobs="$(nproc)"
[ "$jobs" -le 8 ] || jobs=8
. scripts/lib.sh

scripts/deps.sh

# What the packaging itself runs, each with the Debian package it comes from.
kv_say "checking the tools the packaging runs"
missing=()
for tool in cmake:cmake cpack:cmake dpkg-shlibdeps:dpkg-dev dpkg-deb:dpkg file:file gzip:gzip \
            x86_64-w64-mingw32-g++-posix:g++-mingw-w64-x86-64; do
  command -v "${tool%%:*}" >/dev/null || missing+=("${tool%%:*} (package ${tool#*:})")
done
if [ ${#missing[@]} -gt 0 ]; then
  printf 'package.sh: missing %s\n' "${missing[@]}" >&2
  echo "package.sh: no package made; install what is missing (scripts/deps.sh does) and run again" >&2
  exit 1
fi

log="$root/build/package-logs"
mkdir -p "$log"
staged=()
cleanup() {
  # Copies not yet under their final names, after a failure.
  for file in "${staged[@]}"; do rm -f "$file"; done
}
trap cleanup EXIT

# Builds what the packages hold and runs CPack into a folder of its own,
# which is emptied first so that only this run's packages are taken.
make_packages() {
  local preset="$1"
  shift
  local build="$root/build/$preset"
  kv_step "$log/$preset-configure.log" "configuring the $preset build (cmake --preset $preset)" \
    cmake --preset "$preset" || exit 1
  kv_step "$log/$preset-build.log" "building what the $preset packages hold" \
    cmake --build --preset "$preset" -j "$jobs" --target "$@" || exit 1
  rm -rf "$build/cpack"
  kv_step "$log/$preset-cpack.log" "making the $preset packages (CPack)" \
    cpack --config "$build/CPackConfig.cmake" -B "$build/cpack" || exit 1
}

make_packages linux korvella-datatool korvella-datatool-cli korvella-datatool-cli-manpage \
  korvella-datatool-manpage korvella-datatool-readme
make_packages windows korvella-datatool korvella-datatool-cli korvella-datatool-guide

packages=()
for pattern in "linux/cpack/*.deb" "linux/cpack/*.tar.gz" "windows/cpack/*.zip"; do
  # shellcheck disable=SC2206  # the pattern is meant to be expanded
  found=($root/build/$pattern)
  if [ ${#found[@]} -ne 1 ] || [ ! -f "${found[0]}" ]; then
    echo "package.sh: CPack did not make exactly one build/$pattern" >&2
    exit 1
  fi
  packages+=("${found[0]}")
done

# Copied next to their final names first, then renamed, which replaces an
# older file of the same name in one step: a full disk or an interruption
# leaves no partly written package behind a final name.
kv_say "copying the packages into $out"
mkdir -p "$out"
for package in "${packages[@]}"; do
  part="$out/.$(basename "$package").part"
  staged+=("$part")
  if ! cp "$package" "$part"; then
    echo "package.sh: unable to write \"$part\"; no package made" >&2
    exit 1
  fi
done
for package in "${packages[@]}"; do
  mv -f "$out/.$(basename "$package").part" "$out/$(basename "$package")"
done
staged=()
for package in "${packages[@]}"; do
  echo "$out/$(basename "$package")"
done
