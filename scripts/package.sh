#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian packages (devex, devexwin, libdevex0, libdevex-dev, python3-devex,
# each <name>_<version>_amd64.deb) in build-deb/ (release build with Debian's hardening flags, installed below /usr) and checks
# them with lintian, which must report no error.
#   scripts/package.sh            packages in build-deb/, lintian's report on the console
# Install one with: apt-get install ./build-deb/devex_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
build="$PWD/build-deb"

# The flags Debian builds its own packages with (hardening: fortify, stack
# protector, relro, now).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DDEVEX_TESTS=OFF -DDEVEX_BENCH=OFF -DDEVEX_FUZZ=OFF -DDEVEX_SANITIZE=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}"
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
# CPack gives a package with a shared library a postinst and a postrm that
# call ldconfig; libdevex0's ldconfig trigger does that, so they go.
for deb in "$build"/libdevex0_*.deb; do
  unpacked=$(mktemp -d)
  dpkg-deb -R "$deb" "$unpacked/root"
  rm -f "$unpacked/root/DEBIAN/postinst" "$unpacked/root/DEBIAN/postrm"
  dpkg-deb --root-owner-group --build "$unpacked/root" "$deb" >/dev/null
  rm -rf "$unpacked"
done

status=0
for deb in "$build"/*.deb; do
  echo "$(basename "$deb"):"
  dpkg-deb --field "$deb" Package Version Architecture Depends | sed 's/^/  /'
  # --fail-on error: warnings and notes are shown, only an error fails the check.
  lintian --fail-on error --display-info --tag-display-limit 0 "$deb" | sed 's/^/  lintian: /' || status=1
done
((status == 0)) && echo "lintian: no errors"
exit "$status"
