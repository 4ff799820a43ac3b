#!/usr/bin/env bash
# Runs a build of the program in batch with --plot on the input tables of a
# fixture and compares the image it writes byte for byte with a reviewed
# image: the same encoder on every platform gives the same file. The same
# image serves the native build and builds run through an emulator or a
# compatibility layer (a runner such as "wine").
#
# usage: image_bytes.sh [--runner CMD] PROGRAM FIXTURE IMAGE
#   FIXTURE  a folder with ELEMENT.DAT and MESSHIFT.DAT
#   IMAGE    the PNG file expected
# Exits with 1 when the image is missing or differs, 2 on a usage error.
set -u
runner=()
if [ "${1:-}" = --runner ]; then
    read -r -a runner <<<"$2"
    shift 2
fi
if [ $# -ne 3 ]; then
    echo "usage: image_bytes.sh [--runner CMD] PROGRAM FIXTURE IMAGE" >&2
    exit 2
fi
program=$1 fixture=$2 image=$3
unset DISPLAY WAYLAND_DISPLAY
export WINEDEBUG=${WINEDEBUG:--all}
work=$(mktemp -d "${TMPDIR:-/tmp}/mesfit-image-XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$fixture/ELEMENT.DAT" "$fixture/MESSHIFT.DAT" "$work/"
(cd "$work" && exec timeout 300 "${runner[@]}" "$program" --batch --plot plot.png) </dev/null >"$work.out" 2>"$work.err"
status=$?
rm -f "$work.out"
if [ $status -ne 0 ] || [ ! -f "$work/plot.png" ]; then
    echo "FAIL $(basename "$image"): status $status, no image; standard error:" >&2
    cat "$work.err" >&2
    rm -f "$work.err"
    exit 1
fi
rm -f "$work.err"
if ! cmp "$image" "$work/plot.png"; then
    echo "FAIL $(basename "$image"): the image's bytes differ from the reviewed one" >&2
    exit 1
fi
echo "ok $(basename "$image")"
