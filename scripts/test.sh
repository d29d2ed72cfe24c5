#!/usr/bin/env bash
# Sets everything up on a fresh Debian machine, builds, and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
export QT_QPA_PLATFORM=offscreen
# No include loop in any folder. The utility's device classes still hold one (BIOClassesUnt and
# two of its parts), which its own reshaping opens: allowed as it is, so that a new loop, or that
# one grown, fails the run.
# Every top folder is looked at (build folders aside), so a folder added later is too.
loops=0
for folder in */; do
  folder=${folder%/}
  [ -e "$folder/CMakeCache.txt" ] && continue
  echo "Include loops in $folder:"
  python3 scripts/include_cycles.py --allow BIOClassesUnt,BIOClassesUnt_KeyList,BIOClassesUnt_Log "$folder" || loops=1
done
[ "$loops" -eq 0 ] || { echo "Include loops found (scripts/include_cycles.py)"; exit 1; }
# Most entries wait on sockets, emulated terminals and timers rather than on the processor: two
# entries a core keep the cores busy. The window suites pass at three a core beside a second copy of
# the whole suite, so this leaves them room.
ctest --test-dir build --output-on-failure -j"$(( 2 * $(nproc) ))" --timeout 600
