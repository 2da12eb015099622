#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and the demo need, when missing.
# Run as root (or through sudo).
set -euo pipefail

packages=(
  # build
  g++ cmake ninja-build qt6-base-dev qt6-base-dev-tools libgtest-dev googletest libgmock-dev
  libbenchmark-dev clang libclang-rt-14-dev qtkeychain-qt6-dev libsecret-1-0 libssl-dev
  # tests, the demo and the benchmarks
  python3 python3-pyftpdlib python3-openssl openssl vsftpd shared-mime-info adwaita-icon-theme hicolor-icon-theme xdotool time
  python3-dbusmock dbus xvfb xauth imagemagick curl lftp bc file
  # the keyring tests: a real Secret Service on a private session bus
  gnome-keyring libsecret-tools dbus-daemon
  # the package test; gio reads desktop entries in the "Send to" tests
  desktop-file-utils libglib2.0-bin lintian man-db
  # SFTP: the program runs the user's ssh; the tests start their own sshd on loopback
  openssh-client openssh-server
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  # openssh-server's (and vsftpd's) postinst starts the system service where no init
  # system stops it (a container without systemd): the tests start their own servers and
  # no system service is to be left running, so a policy that refuses every start holds
  # while installing, where no policy of the machine's own is in place.
  policy=/usr/sbin/policy-rc.d
  own_policy=0
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\n# skiffer install-deps.sh: no service starts while installing\nexit 101\n' | $SUDO tee "$policy" >/dev/null
    $SUDO chmod 755 "$policy"
    own_policy=1
  fi
  remove_policy() { if [ "$own_policy" = 1 ]; then $SUDO rm -f "$policy"; fi; }
  trap remove_policy EXIT
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq -o DPkg::Lock::Timeout=300 --no-install-recommends "${missing[@]}"
  remove_policy
  own_policy=0
fi
