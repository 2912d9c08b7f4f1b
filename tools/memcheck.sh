#!/usr/bin/env bash
# Valgrind's memcheck over the video decoder, the video player and the tracking, on clips whose
# rows are no multiple of the frame conversion's vector width (360 x 288 and 202 x 114 in 4:2:0,
# odd sizes in 4:4:4). It sees what AddressSanitizer cannot: reads and writes made inside the
# libraries we did not build, such as FFmpeg's swscale writing past a buffer we hand it.
#
#   tools/memcheck.sh [BUILD_DIR]      the optimised tree (it has debug info; default build)
#
# Runs the decoder, player and tracking tests made for those sizes and "tessavant-bench track"
# on face clips of those sizes (made here with ffmpeg), each program under valgrind, side by
# side. Any report not named in tests/valgrind.supp fails the run, as does a failing test or
# command; the logs are in BUILD_DIR/memcheck/logs/.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=$(cd "${1:-$ROOT/build}" && pwd)
OUT="$BUILD/memcheck"
LOGS="$OUT/logs"
PHOTO=/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg
VALGRIND_ERROR=42  # valgrind's exit code when it reported an error

rm -rf "$LOGS" "$OUT/run"
mkdir -p "$LOGS" "$OUT/run" "$OUT/clips"

# Highway's start-up timer, kept from valgrind (tools/memcheck/hwy_timer.c).
cc -shared -fPIC -O2 -o "$OUT/hwy_timer.so" "$ROOT/tools/memcheck/hwy_timer.c"

# The programs run in a folder of their own: the models without the optimised ORT files beside
# them. Those are laid out for the processor's features, and valgrind shows the programs fewer
# features than the kernel lists (no AVX-512), so the runtime would refuse the files' kernels.
for f in "$BUILD/bin"/*; do
  case "$f" in *.ort | *.ort.stamp) ;; *) ln -s "$f" "$OUT/run/" ;; esac
done

VALGRIND=(env LD_PRELOAD="$OUT/hwy_timer.so" valgrind --tool=memcheck --error-exitcode=$VALGRIND_ERROR
  --leak-check=no --num-callers=40 --gen-suppressions=all --suppressions="$ROOT/tests/valgrind.supp")

# Face clips for the benchmark's tracking: the photograph's top cut to the clip's shape.
clip() {
  local width=$1 height=$2 format=$3 out="$OUT/clips/face-$1x$2-$3.mp4"
  ffmpeg -hide_banner -nostdin -loglevel error -y -loop 1 -framerate 25 -i "$PHOTO" \
    -vf "crop=iw:'min(ih,iw*$height/$width)':0:0,scale=$width:$height,format=$format,setsar=1" \
    -frames:v 4 -c:v libx264 -crf 18 -preset veryfast "$out"
  printf '%s\n' "$out"
}

# run NAME COMMAND...: one program under valgrind in the run folder, its output in the log.
run() {
  local name=$1; shift
  local status=0
  (cd "$OUT/run" && "${VALGRIND[@]}" --log-file="$LOGS/$name.valgrind.log" "$@") >"$LOGS/$name.log" 2>&1 || status=$?
  local errors
  errors=$(grep -h -o 'ERROR SUMMARY: [0-9]* errors' "$LOGS/$name.valgrind.log" | awk '{s += $3} END {print s + 0}')
  if [ $status -ne 0 ] || [ "$errors" -ne 0 ]; then
    echo "[memcheck] $name: FAILED (exit $status, $errors valgrind errors); logs $LOGS/$name.*"
    grep -h -E '^==[0-9]+== (Invalid|Conditional|Use of|Syscall|Source and|Mismatched|.* uninitialised)' \
      "$LOGS/$name.valgrind.log" | sort | uniq -c | head -n 10 | sed 's/^/[memcheck]   /'
    grep -h -E '^\[  FAILED  \]|Failure$' "$LOGS/$name.log" | head -n 5 | sed 's/^/[memcheck]   /'
    return 1
  fi
  # A filter that matched no test passes without running anything.
  if grep -q -E '^\[==========\] 0 tests' "$LOGS/$name.log"; then
    echo "[memcheck] $name: FAILED (no test matched)"
    return 1
  fi
  echo "[memcheck] $name: ok"
}

pids=() names=()
start() { run "$@" & pids+=($!); names+=("$1"); }
start video_tests ./video_tests --gtest_filter='VideoDecoder.AwkwardPictureSizesConvertEveryFrameWhole'
# The player's tests start an X server of their own.
start video_player_tests ./video_player_tests --gtest_filter='PlayerAwkwardSizes.*'
start commands_tests ./commands_tests --gtest_filter='TrackAwkwardSizes.*'
for size in "360 288 yuv420p" "202 114 yuv420p" "203 115 yuv444p" "97 61 yuv444p"; do
  # shellcheck disable=SC2086
  video=$(clip $size)
  name="bench-track-$(basename "$video" .mp4)"
  start "$name" ./tessavant-bench track "$video" --out "$OUT/$name.mdd"
done
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
exit $failed
