#!/usr/bin/env bash
# Builds (if needed) and starts the device server headless on port 8099.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh >/dev/null
if [ ! -x build/bin/gxserver ]; then
  echo "The device server is not built yet." >&2
  exit 1
fi
exec build/bin/gxserver -form -tray "[ip=0.0.0.0,pt=8099,ss=r]" "$@"
