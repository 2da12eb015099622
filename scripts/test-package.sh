#!/usr/bin/env bash
# Builds the Debian package from ./build (or $BUILD_DIR), installs it with apt-get as a
# user would, checks that every library the program loads comes from a package that
# the package depends on (so it also installs on a fresh Debian 12), runs the installed
# program and removes the package again. Needs root.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
export DEBIAN_FRONTEND=noninteractive

rm -rf "$build/package"
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/package/skiffer_*.deb)
echo "package: $deb"
dpkg-deb --info "$deb" | sed -n 's/^ *\(Depends\|Version\|Package\):/  &/p'

already=$(dpkg-query -W -f='${Status}' skiffer 2>/dev/null || true)
cleanup() {
  case "$already" in
    *"install ok installed"*) ;;
    *) apt-get remove -y -qq -o DPkg::Lock::Timeout=300 skiffer >/dev/null || true ;;
  esac
}
trap cleanup EXIT
apt-get install -y -qq -o DPkg::Lock::Timeout=300 --no-install-recommends "$(realpath "$deb")" >/dev/null

fail() { echo "package test: $*" >&2; exit 1; }

for f in /usr/bin/CVSendFiles /usr/share/applications/skiffer.desktop \
         /usr/share/icons/hicolor/scalable/apps/skiffer.svg /usr/share/mime/packages/skiffer.xml; do
  [ -e "$f" ] || fail "$f is not installed"
done
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate /usr/share/applications/skiffer.desktop || fail "desktop entry is not valid"
fi

# Every shared library the program loads must belong to the package's dependency closure.
closure=$(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts \
          --no-breaks --no-replaces --no-enhances skiffer 2>/dev/null \
          | grep '^[a-z0-9]' | sed 's/[<>]//g; s/:.*//' | sort -u)
ldd /usr/bin/CVSendFiles | grep -q 'not found' && fail "missing libraries: $(ldd /usr/bin/CVSendFiles | grep 'not found')"
for lib in $(ldd /usr/bin/CVSendFiles | awk '/=>/ {print $3}'); do
  owner=$(dpkg -S "$(realpath "$lib")" 2>/dev/null | head -n1 | cut -d: -f1) \
    || owner=$(dpkg -S "$lib" 2>/dev/null | head -n1 | cut -d: -f1) || true
  [ -n "$owner" ] || fail "$lib belongs to no package"
  grep -qx "$owner" <<<"$closure" || fail "$lib comes from $owner, which the package does not depend on"
done

version=$(env -u DISPLAY -u WAYLAND_DISPLAY CVSendFiles --version) || fail "CVSendFiles --version failed"
echo "installed: $version"
grep -q "^CVSendFiles (Skiffer) [0-9]" <<<"$version" || fail "unexpected version text: $version"

if [ -x scripts/test-package-batch.sh ]; then
  bash scripts/test-package-batch.sh /usr/bin/CVSendFiles || fail "batch upload with the installed program failed"
fi
echo "package test: passed"
