#!/usr/bin/env bash
# The Windows build under Wine: cross-builds the program and its tests with
# mingw-w64 in build-windows/, runs the tests that need no POSIX child and
# every end-to-end fixture (through tests/cross/run_fixtures.sh with Wine as
# the runner), the break key on a terminal at a pause and in a console
# write (tests/cross/break_key.py, the same report as the Linux build's),
# then shows the plot of the Windows program in a window on a virtual X
# server and compares the screenshot pixel for pixel (the Linux build's
# window test, pointed at the Windows program).
#
# Wine runs in a fresh prefix in a temporary folder, removed at the end.
# usage: scripts/test-windows.sh [JOBS]
set -eu
cd "$(dirname "$0")/.."
jobs=${1:-2}
build=build-windows

wine=$(command -v wine || true)
[ -n "$wine" ] || wine=$(command -v wine64 || true)
[ -n "$wine" ] || { [ -x /usr/lib/wine/wine64 ] && wine=/usr/lib/wine/wine64; }
if [ -z "$wine" ]; then
    echo "test-windows: Wine is not installed (Debian package wine64)" >&2
    exit 1
fi

# Runs that collect their output go through tests/cross/wine_run.sh, which
# makes a run once more when Wine failed to start it at all; what it made
# again is listed at the end.
runner=$(pwd)/tests/cross/wine_run.sh
export WINE_PROGRAM=$wine
notes=$(mktemp "${TMPDIR:-/tmp}/mesfit-wine-notes-XXXXXX")
export WINE_RUN_NOTES=$notes

prefix=$(mktemp -d "${TMPDIR:-/tmp}/mesfit-wine-XXXXXX")
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
    wineserver -k 2>/dev/null || true
    rm -rf "$prefix"
    if [ -s "$notes" ]; then
        echo "test-windows: Wine failed to start these runs once and they were made again:" >&2
        cat "$notes" >&2
    fi
    rm -f "$notes"
}
trap cleanup EXIT
# The first start creates the prefix; it says so on standard error, which
# the runs compared below must not see.
wineboot -i >/dev/null 2>&1 || "$wine" cmd /c exit >/dev/null 2>&1 || true
# Tests in parallel share one server, kept running: programs started at the
# same moment would otherwise race to start one each, and a loser ends with
# status 1. It ends with them, so that the window's run below starts a
# session of its own, on the X server it is given.
wineserver -p 2>/dev/null || true
# The build runs the test programs too (to list their tests), several at a
# time: in the same prefix, with the same server.
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMESFIT_WINDOW=OFF -DCMAKE_CROSSCOMPILING_EMULATOR="$runner"
cmake --build "$build" -j "$jobs"

(cd "$build" && ctest --output-on-failure -j "$jobs")
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true

# The window: the Linux build's test runs the Windows program under Wine.
if [ -x build/tests/test_plot_window ]; then
    MESFIT_WINDOW_PROGRAM="$wine $(pwd)/$build/mesfit.exe" \
        build/tests/test_plot_window --gtest_filter='MesfitWindow.*'
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
else
    echo "test-windows: build/tests/test_plot_window missing (make build first)" >&2
    exit 1
fi

# The break key on a terminal: the same report as the Linux build's.
linux_break=$(python3 tests/cross/break_key.py build/mesfit tests/fixtures/golden)
windows_break=$(python3 tests/cross/break_key.py --runner "$wine" "$build/mesfit.exe" tests/fixtures/golden)
if [ "$linux_break" != "$windows_break" ] || ! grep -q "^\*ERR\* KO-05 " <<<"$windows_break"; then
    echo "test-windows: the break key's report differs from the Linux build's" >&2
    printf 'Linux:\n%s\nWindows:\n%s\n' "$linux_break" "$windows_break" >&2
    exit 1
fi
echo "break key: $windows_break" | head -2

# The break key in a console write, where --batch leaves it its only
# chance (no pause reads the keyboard): empty measurements make a thousand
# progress lines, more than the terminal holds, so the program waits in a
# write when the key comes through Wine's console (its control handler).
# The same report as the Linux build's; KO-05, not the KO-01 the run ends
# with otherwise; status 4 with --batch, 0 without.
for batch in --batch ""; do
    expected=0
    [ -z "$batch" ] || expected=4
    linux_break=$(python3 tests/cross/break_key.py --writing build/mesfit tests/fixtures/ko01-no-measurements $batch --json r.json)
    windows_break=$(python3 tests/cross/break_key.py --runner "$wine" --writing "$build/mesfit.exe" tests/fixtures/ko01-no-measurements $batch --json r.json)
    if [ "$linux_break" != "$windows_break" ] || ! grep -q "^\*ERR\* KO-05 " <<<"$windows_break" ||
       ! grep -qx "status $expected" <<<"$windows_break" || ! grep -qx "json ending error KO-05" <<<"$windows_break"; then
        echo "test-windows: the break key in a console write (${batch:-no option}) differs from the Linux build's or from KO-05, status $expected" >&2
        printf 'Linux:\n%s\nWindows:\n%s\n' "$linux_break" "$windows_break" >&2
        exit 1
    fi
    echo "break key in a write (${batch:-no option}): $(tr '\n' ' ' <<<"$windows_break")"
done

# The plot as an image, without a display: the same console, files and
# image file, byte for byte, as the Linux build's (one encoder everywhere).
images=$(mktemp -d "${TMPDIR:-/tmp}/mesfit-images-XXXXXX")
for side in linux windows; do
    mkdir -p "$images/$side"
    cp tests/fixtures/plot/ELEMENT.DAT tests/fixtures/plot/MESSHIFT.DAT "$images/$side/"
done
here=$(pwd)
(cd "$images/linux" && "$here/build/mesfit" --batch --plot plot.png >console.txt)
(cd "$images/windows" && "$runner" "$here/$build/mesfit.exe" --batch --plot plot.png >console.txt)
for f in console.txt FIT.DAT PARNEW.DAT plot.png; do
    if ! cmp "$images/linux/$f" "$images/windows/$f"; then
        echo "test-windows: $f of the plot's run differs from the Linux build's" >&2
        exit 1
    fi
done
echo "plot image: $(python3 tests/cross/png_pixels.py "$images/windows/plot.png"), the Linux build's bytes"

# The image by another spelling of a file of the run (Windows ignores the
# case of names and their final dots): refused, nothing touched; and -C runs
# in the folder given as a run started there does.
cp examples/sample/*.DAT "$images/"
for spelling in messhift.dat Fit.Dat. "$images/windows/../windows/PARNEW.DAT"; do
    rc=0
    err=$(cd "$images/windows" && "$runner" "$here/$build/mesfit.exe" --batch --plot "$spelling" 2>&1 >/dev/null) || rc=$?
    if [ $rc -ne 2 ] || ! grep -q "^mesfit: option '--plot' names [A-Z.]*, a file of the run" <<<"$err"; then
        echo "test-windows: --plot $spelling was not refused (status $rc): $err" >&2
        exit 1
    fi
done
for f in console.txt FIT.DAT PARNEW.DAT MESSHIFT.DAT; do
    cmp "$images/linux/$f" "$images/windows/$f"
done
mkdir -p "$images/elsewhere"
(cd "$images/elsewhere" && "$runner" "$here/$build/mesfit.exe" -C .. --batch >../windows-C.txt)
(cd "$images" && "$runner" "$here/$build/mesfit.exe" --batch >windows.txt)
cmp "$images/windows-C.txt" "$images/windows.txt"
[ -z "$(ls -A "$images/elsewhere")" ] || { echo "test-windows: -C left files where it started" >&2; exit 1; }
rm -rf "$images"
echo "plot guard and -C: as on Linux"

# The options and their mistakes, in an empty folder and beside the sample:
# the same standard output, standard error, exit status and files as the
# Linux build's (the figure of --figure byte for byte).
options=$(mktemp -d "${TMPDIR:-/tmp}/mesfit-options-XXXXXX")
option_sets=("--help" "--version" "--batch=yes" "--plot" "--plot=" "--bogus" "-x" "extra"
             "--plot ELEMENT.DAT" "--quiet --batch" "--batch --plot p.png --quiet"
             "--batch --json r.json --summary" "--json r.json --summary" "--json MESSHIFT.DAT"
             "--figure" "--figure=./FIT.DAT" "--batch --figure f.svg"
             "--batch --plot ./FIT.DAT" "-C . --batch --plot p.png" "--directory" "--batch -C")
status=0
for words in "${option_sets[@]}"; do
    for folder in empty sample; do
        for side in linux windows; do
            rm -rf "$options/$side" && mkdir -p "$options/$side"
            if [ "$folder" = sample ]; then cp examples/sample/*.DAT "$options/$side/"; fi
        done
        read -r -a args <<<"$words"
        (cd "$options/linux" && rc=0 && { "$here/build/mesfit" "${args[@]}" </dev/null >../linux.out 2>../linux.err || rc=$?; } && echo $rc >../linux.status)
        (cd "$options/windows" && rc=0 && { "$runner" "$here/$build/mesfit.exe" "${args[@]}" </dev/null >../windows.out 2>../windows.err || rc=$?; } && echo $rc >../windows.status)
        rm -f "$options/linux/p.png" "$options/windows/p.png"
        for f in out err status; do
            if ! cmp -s "$options/linux.$f" "$options/windows.$f"; then
                echo "test-windows: mesfit $words ($folder folder): standard $f differs from the Linux build's" >&2
                diff "$options/linux.$f" "$options/windows.$f" | head -5 >&2
                status=1
            fi
        done
        if ! diff -r "$options/linux" "$options/windows" >/dev/null; then
            echo "test-windows: mesfit $words ($folder folder): the files differ from the Linux build's" >&2
            status=1
        fi
    done
done

# The exit statuses of --batch, which tell the ending, and the results of
# --json at each: the same as the Linux build's, and the statuses expected.
endings=("golden 0" "too-high-element 3" "ko01-zero-column 4" "ex02-negative-base 4" "ko01-no-measurements 4")
for ending in "${endings[@]}"; do
    read -r fixture expected <<<"$ending"
    for side in linux windows; do
        rm -rf "$options/$side" && mkdir -p "$options/$side"
        cp tests/fixtures/$fixture/*.DAT "$options/$side/" 2>/dev/null || true
        rm -f "$options/$side/FIT.DAT" "$options/$side/PARNEW.DAT"
    done
    (cd "$options/linux" && rc=0 && { "$here/build/mesfit" --batch --json r.json </dev/null >../linux.out 2>../linux.err || rc=$?; } && echo $rc >../linux.status)
    (cd "$options/windows" && rc=0 && { "$runner" "$here/$build/mesfit.exe" --batch --json r.json </dev/null >../windows.out 2>../windows.err || rc=$?; } && echo $rc >../windows.status)
    if [ "$(cat "$options/windows.status")" != "$expected" ]; then
        echo "test-windows: mesfit --batch on $fixture: status $(cat "$options/windows.status"), expected $expected" >&2
        status=1
    fi
    for f in out err status; do
        cmp -s "$options/linux.$f" "$options/windows.$f" ||
            { echo "test-windows: mesfit --batch --json on $fixture: standard $f differs from the Linux build's" >&2; status=1; }
    done
    diff -r "$options/linux" "$options/windows" >/dev/null ||
        { echo "test-windows: mesfit --batch --json on $fixture: the files differ from the Linux build's" >&2; status=1; }
done
# An error report on writing the console: IO-09 under a full disk.
rm -rf "$options/windows" && mkdir -p "$options/windows" && cp examples/sample/*.DAT "$options/windows/"
rc=0
(cd "$options/windows" && "$wine" "$here/$build/mesfit.exe" --batch </dev/null >/dev/full 2>/dev/null) || rc=$?
if [ $rc -ne 4 ]; then
    echo "test-windows: mesfit --batch >/dev/full: status $rc, expected 4 (IO-09)" >&2
    status=1
fi
rm -rf "$options"
[ $status -eq 0 ] || exit 1
echo "options: ${#option_sets[@]} sets and ${#endings[@]} endings the same as on Linux"
