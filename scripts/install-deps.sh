#!/usr/bin/env bash
# Installs every Debian package that building, testing and running Zorv needs.
# Idempotent and non-interactive; run as root (or with sudo) on Debian 12.
# The package lists live in scripts/deps/*.txt, one file per area, so each area
# says what it needs next to the others.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mapfile -t pkgs < <(cat "$here"/deps/*.txt | sed -e 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#pkgs[@]} packages present"
  exit 0
fi
echo "install-deps: installing ${#missing[@]} packages: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# Some packages start a system service when installed (openssh-server starts sshd); tests start
# their own private instances, so none may be left running. A policy-rc.d that answers 101 tells
# invoke-rc.d (and deb-systemd-invoke) to start nothing; one the machine already has is kept.
policy=/usr/sbin/policy-rc.d
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
  $SUDO chmod 755 "$policy"
  trap '$SUDO rm -f "$policy"' EXIT
fi
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
# The downloaded packages are no use once installed, and the build needs the disk.
$SUDO apt-get clean
