#!/usr/bin/env bash
# Installs every Debian package that the build and the tests need.
# Idempotent: quiet and quick when everything is already present.
set -euo pipefail

packages=(
  build-essential
  cmake
  ninja-build
  pkg-config
  libgtest-dev
  libgmock-dev
  libbenchmark-dev
  libssl-dev
  lua5.4
  libexpat1-dev
  libsqlite3-dev
  python3
  libasound2-dev
  libcurl4-openssl-dev
  apache2-utils
  libxml2-utils
  python3-suds
  iproute2  # ip netns: the tests that put a caller or a workplace in a network namespace
  systemd  # systemd-analyze: the service unit test verifies and rates the unit
  chromium
  chromium-driver
  python3-selenium
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
echo "setup: installing ${missing[*]}"
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
