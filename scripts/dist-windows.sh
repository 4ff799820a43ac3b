#!/usr/bin/env bash
# Builds mesfit-VERSION-win64.zip in build-windows/: the Windows program
# (cross-built with mingw-w64, stripped), the manual as text with CR LF line
# ends (from doc/mesfit.1), the sample and a short README (CR LF), in one
# folder mesfit-VERSION-win64/. The archive's entries are in a fixed order
# with a fixed time, so the same sources give the same archive.
# usage: scripts/dist-windows.sh [JOBS]
set -eu
cd "$(dirname "$0")/.."
jobs=${1:-2}
build=build-windows
version=$(sed -n 's/^project(mesfit VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "dist-windows: no version in CMakeLists.txt" >&2; exit 1; }
name=mesfit-$version-win64

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMESFIT_WINDOW=OFF
cmake --build "$build" -j "$jobs" --target mesfit

# A fixed time for every entry and for the stripped program's header: that
# of the last commit, else 2000-01-01.
epoch=$(git log -1 --format=%ct 2>/dev/null || echo 946684800)
stamp=$(date -u -d "@$epoch" +%Y%m%d%H%M.%S)

stage=$build/dist
rm -rf "$stage" "$build/$name.zip"
mkdir -p "$stage/$name/sample"
SOURCE_DATE_EPOCH=$epoch x86_64-w64-mingw32-strip -o "$stage/$name/mesfit.exe" "$build/mesfit.exe"
crlf() { sed 's/\r$//; s/$/\r/'; }
MANWIDTH=80 man -E ascii -l doc/mesfit.1 | col -bx | crlf >"$stage/$name/MANUAL.txt"
sed "s/VERSION/$version/" packaging/README-windows.txt | crlf >"$stage/$name/README.txt"
cp examples/sample/ELEMENT.DAT examples/sample/MESSHIFT.DAT "$stage/$name/sample/"
cp doc/mesfit-results.schema.json "$stage/$name/"

TZ=UTC find "$stage/$name" -exec touch -t "$stamp" {} +
(cd "$stage" && find "$name" | LC_ALL=C sort | TZ=UTC zip -X -q -@ "../$name.zip")
rm -rf "$stage"
echo "$build/$name.zip"
