#!/usr/bin/env bash
# Coverage-guided fuzzing of every reader of outside input (fuzz/*_fuzzer.cpp) with libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer, in its own build tree.
#
#   tools/fuzz.sh build [DIR]              configure and build the fuzz tree (default build-fuzz)
#   tools/fuzz.sh run [SECONDS] [DIR]      run every target side by side for SECONDS (default 30)
#   tools/fuzz.sh run-one NAME SECONDS [DIR]   one target
#
# Each target starts from its committed seeds (fuzz/corpus/<name>) and keeps what it learns in
# DIR/corpus/<name>. A crash, a leak, a sanitizer report, running out of memory (2 GB) or an
# input taking over 60 s (FUZZ_TIMEOUT: a hang, not a slow input; the targets share the cores,
# so on two of them an input that FFmpeg decodes in 2 s alone takes over 10) ends the target
# with an error; the input is kept in DIR/findings/<name>/ and named in the output. Ends with
# one line per target (executions and coverage) and exits 1 when any target failed.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

fuzz_build() {
  local dir=$1
  CC=clang CXX=clang++ cmake -S "$ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSAVANT_FUZZ=ON >/dev/null
  cmake --build "$dir" -j"$(nproc)"
}

targets() {
  local f
  for f in "$ROOT"/fuzz/*_fuzzer.cpp; do basename "$f" .cpp | sed 's/_fuzzer$//'; done
}

# Runs one target; its log goes to DIR/logs/<name>.log.
run_one() {
  local name=$1 seconds=$2 dir=$3
  local exe="$dir/bin/${name}_fuzzer"
  [ -x "$exe" ] || { echo "[fuzz] $name: $exe is missing (tools/fuzz.sh build)" >&2; return 1; }
  mkdir -p "$dir/corpus/$name" "$dir/findings/$name" "$dir/logs"
  local status=0
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$exe" -max_total_time="$seconds" -timeout="${FUZZ_TIMEOUT:-60}" -rss_limit_mb=2048 -close_fd_mask=3 \
      -print_final_stats=1 -artifact_prefix="$dir/findings/$name/" \
      "$dir/corpus/$name" "$ROOT/fuzz/corpus/$name" >"$dir/logs/$name.log" 2>&1 || status=$?
  local stats
  stats=$(grep -E '^#[0-9]+' "$dir/logs/$name.log" | tail -n 1 || true)
  if [ $status -ne 0 ]; then
    echo "[fuzz] $name: FAILED (exit $status); input kept in $dir/findings/$name/; log $dir/logs/$name.log"
    grep -E 'ERROR: |SUMMARY: |Test unit written to' "$dir/logs/$name.log" | head -n 5 | sed 's/^/[fuzz]   /'
    return 1
  fi
  echo "[fuzz] $name: ok  ${stats}"
}

run_all() {
  local seconds=$1 dir=$2 name pids=() names=() failed=0 i
  for name in $(targets); do
    run_one "$name" "$seconds" "$dir" & pids+=($!); names+=("$name")
  done
  for i in "${!pids[@]}"; do wait "${pids[$i]}" || failed=1; done
  return $failed
}

case "${1:-}" in
  build) fuzz_build "${2:-$ROOT/build-fuzz}" ;;
  run) run_all "${2:-30}" "${3:-$ROOT/build-fuzz}" ;;
  run-one) run_one "$2" "$3" "${4:-$ROOT/build-fuzz}" ;;
  *) echo "usage: tools/fuzz.sh build [DIR] | run [SECONDS] [DIR] | run-one NAME SECONDS [DIR]" >&2; exit 2 ;;
esac
