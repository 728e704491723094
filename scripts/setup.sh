#!/usr/bin/env bash
# Installs the Debian packages the program, its tests and benchmarks need.
# Does nothing when they are all present already.
set -euo pipefail
pkgs=(build-essential cmake ninja-build pkg-config
      qt6-base-dev libgl-dev libftdi1-dev qt6-translations-l10n
      libgtest-dev libgmock-dev libbenchmark-dev
      fonts-dejavu-core xvfb xauth openbox libxcb1-dev
      dpkg-dev file desktop-file-utils)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi
