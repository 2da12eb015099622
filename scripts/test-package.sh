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

fail() { echo "package test: $*" >&2; exit 1; }

# Debian's own checks: no errors; the warnings and notes are shown.
lintian_out=$(lintian --tag-display-limit 0 --fail-on error "$deb" 2>&1 | grep -v 'root privileges'; exit "${PIPESTATUS[0]}") || {
  echo "$lintian_out" >&2
  fail "lintian reports errors"
}
echo "lintian: ${lintian_out:-no complaints}" | sed '2,$s/^/  /'

already=$(dpkg-query -W -f='${Status}' skiffer 2>/dev/null || true)
cleanup() {
  case "$already" in
    *"install ok installed"*) ;;
    *) apt-get remove -y -qq -o DPkg::Lock::Timeout=300 skiffer >/dev/null || true ;;
  esac
}
trap cleanup EXIT
apt-get install -y -qq -o DPkg::Lock::Timeout=300 --no-install-recommends "$(realpath "$deb")" >/dev/null

for f in /usr/bin/CVSendFiles /usr/share/applications/skiffer.desktop \
         /usr/share/icons/hicolor/scalable/apps/skiffer.svg /usr/share/mime/packages/skiffer.xml \
         /usr/share/doc/skiffer/copyright /usr/share/man/man1/CVSendFiles.1.gz; do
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

# What a Debian user reads: the description as apt shows it, the manual page.
description=$(apt-cache show skiffer 2>/dev/null | sed -n '/^Description/,/^[A-Z]/p')
grep -q '^ Skiffer is started from' <<<"$description" || fail "apt shows no long description: $description"
! grep -q '^ *;' <<<"$description" || fail "description lines start with ';': $description"
if command -v man >/dev/null; then
  man -w CVSendFiles >/dev/null || fail "man CVSendFiles finds no page"
  for mode in --batch --new-profile --edit-profile --install-send-to --uninstall-send-to --settings \
              --show --proxy-password-stdin --dial-password-stdin --ascii-types; do
    MANWIDTH=200 man CVSendFiles 2>/dev/null | grep -q -- "$mode" || fail "the manual page lacks $mode"
  done
fi
grep -q '^Exec=CVSendFiles --settings$' /usr/share/applications/skiffer.desktop \
  || fail "the desktop entry has no Settings action"

version=$(env -u DISPLAY -u WAYLAND_DISPLAY CVSendFiles --version) || fail "CVSendFiles --version failed"
echo "installed: $version"
grep -q "^CVSendFiles (Skiffer) [0-9]" <<<"$version" || fail "unexpected version text: $version"

if [ -x scripts/test-package-batch.sh ]; then
  bash scripts/test-package-batch.sh /usr/bin/CVSendFiles || fail "batch upload with the installed program failed"
fi
echo "package test: passed"
