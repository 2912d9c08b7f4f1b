#!/usr/bin/env bash
# Set-up shared by ./run and ./test: installs what is missing, makes the model files,
# builds, and stages the run-time folder. Every step is skipped when its result is there.
#
#   tools/setup.sh packages run|test   Debian packages for running, or for running and testing
#   tools/setup.sh runtime             ONNX Runtime library into .deps/onnxruntime/lib
#   tools/setup.sh models              model files and mesh tables into .deps/models
#   tools/setup.sh build DIR [ARGS]    configure and build into DIR (extra args go to cmake;
#                                      BUILD_TARGETS="a b" builds those targets only)
#   tools/setup.sh stage BINDIR        copy the runtime library, models and tables beside the programs
#                                      and write the models' optimised ORT files there
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
DEPS="$ROOT/.deps"
CACHE="$DEPS/cache"

ORT_VERSION=1.30.0
ORT_TGZ_SHA512="twhs1C2C/BFkz1yc5OY0KIU2GUq6DURO7hD4bx5Q2Qy3nAMJwRXW8xU3NVczE29VA9lolLOYepoD8fjTGOfIqw=="
ORT_LIB_SHA256=ffb75a925ba05e47b235bb66e3e3911714a80b328a9c9425539feb204aa32a23
FACEMESH_VERSION=0.4.1657299874
FACEMESH_TGZ_SHA256=c08a7e0742a326285da666cf81d77c8b6f3a181a2ee948cadaf166008e0d3bc7

RUN_PACKAGES=(
  build-essential cmake pkg-config git ca-certificates openssl nodejs npm lld
  libwxgtk3.2-dev libopencv-core-dev libopencv-imgproc-dev libopencv-calib3d-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev
  libfreeimage-dev libopenexr-dev libglu1-mesa-dev libgl1-mesa-dev libgl1-mesa-dri zlib1g-dev
  python3 python3-onnx python3-flatbuffers python3-numpy
  assimp-utils assimp-testmodels
)
TEST_PACKAGES=(
  libgtest-dev libgmock-dev googletest
  xvfb xauth fonts-dejavu-core locales
  python3-imageio python3-skimage python-matplotlib-data
  ffmpeg openimageio-tools blender
  clang libclang-rt-14-dev
  valgrind
)

say() { printf '[setup] %s\n' "$*" >&2; }
die() { printf '[setup] error: %s\n' "$*" >&2; exit 1; }

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; elif command -v sudo >/dev/null; then sudo "$@"; else die "need root or sudo to run: $*"; fi
}

missing_packages() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || printf '%s\n' "$p"
  done
}

cmd_packages() {
  local want=("${RUN_PACKAGES[@]}")
  [ "${1:-run}" = test ] && want+=("${TEST_PACKAGES[@]}")
  local missing
  missing=$(missing_packages "${want[@]}")
  # Node's own npm may already be on the machine without Debian's npm package.
  if command -v npm >/dev/null && command -v node >/dev/null; then
    missing=$(printf '%s\n' "$missing" | grep -v -x -e npm -e nodejs || true)
  fi
  [ -z "$missing" ] && return 0
  say "installing: $(echo $missing)"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  # shellcheck disable=SC2086
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing >/dev/null
}

sha256_of() { sha256sum "$1" | cut -d' ' -f1; }

cmd_runtime() {
  local lib="$DEPS/onnxruntime/lib/libonnxruntime.so.1"
  if [ -f "$lib" ] && [ "$(sha256_of "$lib")" = "$ORT_LIB_SHA256" ]; then return 0; fi
  mkdir -p "$CACHE"
  local tgz="$CACHE/onnxruntime-node-$ORT_VERSION.tgz"
  if [ ! -f "$tgz" ] || [ "$(openssl dgst -sha512 -binary "$tgz" | base64 -w0)" != "$ORT_TGZ_SHA512" ]; then
    say "fetching onnxruntime-node@$ORT_VERSION (npm pack; no install scripts run)"
    rm -f "$tgz"
    (cd "$CACHE" && npm pack "onnxruntime-node@$ORT_VERSION" --silent >/dev/null)
  fi
  [ "$(openssl dgst -sha512 -binary "$tgz" | base64 -w0)" = "$ORT_TGZ_SHA512" ] || { rm -f "$tgz"; die "onnxruntime-node tarball checksum mismatch"; }
  local tmp; tmp=$(mktemp -d)
  tar -xzf "$tgz" -C "$tmp" package/bin/napi-v6/linux/x64/libonnxruntime.so.1
  [ "$(sha256_of "$tmp/package/bin/napi-v6/linux/x64/libonnxruntime.so.1")" = "$ORT_LIB_SHA256" ] || { rm -rf "$tmp"; die "libonnxruntime.so.1 checksum mismatch"; }
  install -D -m 0644 "$tmp/package/bin/napi-v6/linux/x64/libonnxruntime.so.1" "$lib"
  rm -rf "$tmp"
  say "ONNX Runtime $ORT_VERSION ready"
}

MODEL_FILES=(face_detection_short_range.onnx face_landmarker_Nx3x256x256.onnx face_mesh_uvs.txt face_mesh_triangles.txt)

converter_stamp() {
  # The models are remade whenever the converter changes.
  (cd "$ROOT" && find tools/convert_models.py tools/model_converter -name '*.py' -type f 2>/dev/null | LC_ALL=C sort | xargs cat | sha256sum | cut -d' ' -f1)
}

facemesh_tarball() {
  mkdir -p "$CACHE"
  local tgz="$CACHE/mediapipe-face_mesh-$FACEMESH_VERSION.tgz"
  if [ ! -f "$tgz" ] || [ "$(sha256_of "$tgz")" != "$FACEMESH_TGZ_SHA256" ]; then
    say "fetching @mediapipe/face_mesh@$FACEMESH_VERSION (npm pack; no install scripts run)"
    rm -f "$tgz"
    local got
    got=$(cd "$CACHE" && npm pack "@mediapipe/face_mesh@$FACEMESH_VERSION" --silent | tail -n 1)
    # npm names the file after the package; moved only where that is not the name wanted.
    [ "$CACHE/$got" = "$tgz" ] || mv "$CACHE/$got" "$tgz"
  fi
  [ "$(sha256_of "$tgz")" = "$FACEMESH_TGZ_SHA256" ] || { rm -f "$tgz"; die "@mediapipe/face_mesh tarball checksum mismatch"; }
  printf '%s\n' "$tgz"
}

cmd_models() {
  local out="$DEPS/models" stamp
  stamp=$(converter_stamp)
  local ok=1 f
  for f in "${MODEL_FILES[@]}"; do [ -s "$out/$f" ] || ok=0; done
  if [ $ok = 1 ] && [ "$(cat "$out/.stamp" 2>/dev/null)" = "$stamp" ]; then return 0; fi
  [ -f "$ROOT/tools/convert_models.py" ] || die "tools/convert_models.py is missing"
  local tgz; tgz=$(facemesh_tarball)
  say "converting the face models"
  mkdir -p "$out"
  /usr/bin/python3 "$ROOT/tools/convert_models.py" --package "$tgz" --out "$out"
  printf '%s\n' "$stamp" > "$out/.stamp"
}

cmd_build() {
  local dir=$1; shift
  cmake -S "$ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  # BUILD_TARGETS: only these targets (and what they need), else all.
  local targets=()
  [ -z "${BUILD_TARGETS:-}" ] || targets=(--target $BUILD_TARGETS)
  cmake --build "$dir" -j"$(nproc)" "${targets[@]}"
}

cmd_stage() {
  local bin=$1 f
  mkdir -p "$bin/lib"
  cp -u "$DEPS/onnxruntime/lib/libonnxruntime.so.1" "$bin/lib/"
  for f in "${MODEL_FILES[@]}"; do cp -u "$DEPS/models/$f" "$bin/"; done
  # The runtime's optimised form of the two models beside them (the program checks each
  # against its model file, runtime and processor before using it).
  # (The runtime warns that such a file suits this processor only: the program checks that too.)
  if [ -x "$bin/tessavant-bench" ]; then
    local log; log=$(mktemp)
    if ! (cd "$bin" && ASAN_OPTIONS=detect_leaks=0 ./tessavant-bench models --write --repeat 1 >"$log" 2>&1); then
      cat "$log" >&2; rm -f "$log"; die "cannot write the optimised model files in $bin"
    fi
    rm -f "$log"
  fi
}

case "${1:-}" in
  packages) shift; cmd_packages "$@" ;;
  runtime) cmd_runtime ;;
  models) cmd_models ;;
  build) shift; cmd_build "$@" ;;
  stage) shift; cmd_stage "$@" ;;
  *) die "usage: tools/setup.sh packages run|test | runtime | models | build DIR [cmake args] | stage BINDIR" ;;
esac
