#!/usr/bin/env bash
# Runs every libFuzzer target (or the ones named) for the given time each, one process (one core)
# each, at most two at a time, on its seed corpus and dictionary, and prints each one's figures: executions a
# second, coverage (edges and features), corpus size and the finding, if any.
#
#   bash fuzz/run_all.sh [seconds per target, default 60] [target ...]
#
# Needs the fuzz build (see fuzz/CMakeLists.txt) in build-fuzz/ (another with GX_FUZZ_BUILD=dir).
# A target's new inputs go to a working corpus under $GX_FUZZ_WORK (default /tmp/gxfuzz-work), so
# the seed corpora in fuzz/corpus/ stay as they are; a finding is written there as crash-*,
# leak-*, timeout-* or oom-*.
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${GX_FUZZ_BUILD:-$root/build-fuzz}
seconds=${1:-60}
shift || true
work=${GX_FUZZ_WORK:-/tmp/gxfuzz-work}
parallel=${GX_FUZZ_PARALLEL:-2}

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for f in "$here"/*_fuzz.cpp; do
    n=$(basename "$f" .cpp)
    targets+=("${n%_fuzz}")
  done
fi

# The files the targets' code writes (databases, settings, lists) go to memory, and are removed.
files=$(mktemp -d "${GX_FUZZ_FILES:-/dev/shm}/gxfuzz.XXXXXX" 2>/dev/null || mktemp -d)
trap 'rm -rf "$files"' EXIT
export GX_FUZZ_DIR=$files

run_one() {
  local t=$1 bin="$build/bin/$1_fuzz" dir="$work/$1"
  mkdir -p "$dir/corpus" "$dir/findings"
  local args=(-max_total_time="$seconds" -rss_limit_mb=2048 -timeout=25
              -print_final_stats=1 -artifact_prefix="$dir/findings/" "$dir/corpus" "$here/corpus/$t")
  [ -f "$here/$t.dict" ] && args=(-dict="$here/$t.dict" "${args[@]}")
  if [ ! -x "$bin" ]; then
    echo "$t: no $bin (build the fuzz build first)" >"$dir/log"
    return
  fi
  (cd "$dir" && "$bin" "${args[@]}" >"$dir/log" 2>&1)
}

figures() {
  local t=$1 dir="$work/$1" log="$work/$1/log"
  local last execs cov ft corp found
  last=$(grep -E '^#[0-9]+' "$log" | tail -1)
  execs=$(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}')
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  corp=$(sed -n 's/.* corp: \([^ ]*\).*/\1/p' <<<"$last")
  found=$(ls "$dir/findings" 2>/dev/null | head -1)
  printf '%-14s %10s %8s %7s %8s %14s  %s\n' "$t" "${execs:-?}" \
    "$(grep -E '^stat::average_exec_per_sec' "$log" | awk '{print $2}')" "${cov:-?}" "${ft:-?}" "${corp:-?}" \
    "${found:-none}"
}

running=0
for t in "${targets[@]}"; do
  run_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait

printf '%-14s %10s %8s %7s %8s %14s  %s\n' target executions exec/s edges features corpus finding
for t in "${targets[@]}"; do figures "$t"; done
