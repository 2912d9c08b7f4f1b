#!/bin/sh
# in_an_empty_home.sh COMMAND ARGS...: runs the command as on a first run of a fresh account,
# with HOME and XDG_CACHE_HOME in a new empty folder and ORT_DISABLE_TELEMETRY unset, and fails
# when the command fails or leaves anything in that folder: ONNX Runtime's telemetry, unless it
# is switched off before the library starts, keeps a device identifier and an event database
# there (.cache/Microsoft/DeveloperTools/.onnxruntime).
home=$(mktemp -d "${TMPDIR:-/tmp}/tessavant-empty-home-XXXXXX") || exit 1
status=0
env -u ORT_DISABLE_TELEMETRY HOME="$home" XDG_CACHE_HOME="$home/.cache" "$@" || status=$?
written=$(cd "$home" && find . -mindepth 1 | sort)
rm -rf "$home"
if [ -n "$written" ]; then
  printf 'written in the empty home folder:\n%s\n' "$written" >&2
  [ $status -ne 0 ] || status=1
fi
exit $status
