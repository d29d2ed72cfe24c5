#!/usr/bin/env bash
# Installs what the build needs (Debian packages, only those missing), then configures and builds.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(build-essential cmake ninja-build pkg-config qt6-base-dev libsqlite3-dev libssl-dev
          zlib1g-dev libjpeg-dev libcurl4-openssl-dev libpcre2-dev libzxing-dev
          libgtest-dev libgmock-dev libbenchmark-dev openssl fonts-dejavu-core
          qt6-translations-l10n qtkeychain-qt6-dev libtcmalloc-minimal4)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}"
# Automoc misses new Q_OBJECT files picked up by a re-glob; a stale stamp forces its rescan.
find build -path "*_autogen/timestamp" -delete 2>/dev/null || true
cmake --build build -j"$(nproc)"
