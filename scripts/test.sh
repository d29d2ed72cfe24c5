#!/usr/bin/env bash
# Sets everything up on a fresh Debian machine, builds, and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
export QT_QPA_PLATFORM=offscreen
# Most entries wait on sockets, emulated terminals and timers rather than on the processor: two
# entries a core keep the cores busy. The window suites pass at three a core beside a second copy of
# the whole suite, so this leaves them room.
ctest --test-dir build --output-on-failure -j"$(( 2 * $(nproc) ))" --timeout 600
