#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages that are missing, as root or through sudo; with
# neither, prints the apt-get line to run and fails.
#   scripts/setup.sh             everything the build, the tests and the packages need
#   scripts/setup.sh --minimal   what building devex alone needs: a C++ compiler, CMake, Ninja
#   scripts/setup.sh --windows   what the Windows build and its tests need: mingw-w64 (posix threads), wine64, GoogleTest sources
set -euo pipefail
minimal=(g++ cmake ninja-build)
windows=(g++-mingw-w64-x86-64-posix wine64 libgtest-dev)
packages=("${minimal[@]}" jq clang-14 libclang-rt-14-dev libgtest-dev qt6-base-dev xvfb openbox x11-utils gzip zlib1g-dev
          man-db desktop-file-utils shared-mime-info libxml2-utils dpkg-dev file lintian pkg-config binutils
          python3-dev python3-venv python3-pybind11 pybind11-dev python3-setuptools python3-pytest python3-distributed
          "${windows[@]}")
case "${1:-}" in
  --minimal) packages=("${minimal[@]}") ;;
  --windows) packages=("${minimal[@]}" "${windows[@]}") ;;
  "") ;;
  *) echo "usage: $0 [--minimal|--windows]" >&2; exit 2 ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
((${#missing[@]})) || exit 0

tell_root() {
  echo "missing Debian packages: ${missing[*]}" >&2
  echo "run as root, then this script again:" >&2
  echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
  exit 1
}
if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  tell_root
fi
echo "installing: ${missing[*]}"
"${as_root[@]}" apt-get update -qq || tell_root
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" </dev/null || tell_root
