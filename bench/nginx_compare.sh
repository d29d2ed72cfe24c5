#!/usr/bin/env bash
# Runs build/bin/nginx_compare: installs nginx-light from Debian when nginx is missing (needs root
# or sudo), builds the benchmark, and passes any arguments on (see nginx_compare --help).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -x /usr/sbin/nginx ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq nginx-light
  # The package starts a system instance; the benchmark runs its own.
  $SUDO systemctl stop nginx 2>/dev/null || $SUDO service nginx stop 2>/dev/null || true
fi
cmake --build build -j4 --target nginx_compare gxserver
exec build/bin/nginx_compare "$@"
