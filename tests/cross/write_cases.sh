#!/usr/bin/env bash
# Writes the expected files of a table of cases (a fixture folder with a
# cases.txt, see run_fixtures.sh) from what PROGRAM does on each case: its
# console, standard error, exit status (when not 0) and the output files
# it leaves. Run it with this machine's build after a change that is meant
# to change them, and review the difference before committing it.
#
# usage: write_cases.sh PROGRAM FOLDER...
set -eu
program=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
shift
for table in "$@"; do
    table=$(cd "$table" && pwd)
    while read -r name args; do
        case "$name" in ''|'#'*) continue ;; esac
        work=$(mktemp -d "${TMPDIR:-/tmp}/mesfit-case-XXXXXX")
        cp "$table"/ELEMENT.DAT "$table"/MESSHIFT.DAT "$work/"
        read -r -a words <<<"$args"
        status=0
        (cd "$work" && env -u DISPLAY -u WAYLAND_DISPLAY "$program" "${words[@]}" </dev/null \
            >stdout.txt 2>stderr.txt) || status=$?
        rm -rf "${table:?}/$name" && mkdir -p "$table/$name"
        for f in stdout.txt stderr.txt FIT.DAT PARNEW.DAT figure.svg results.json profiles.svg; do
            [ -f "$work/$f" ] && cp "$work/$f" "$table/$name/$f"
        done
        [ "$status" -ne 0 ] && echo "$status" >"$table/$name/status.txt"
        rm -rf "$work"
        echo "wrote $table/$name (status $status)"
    done <"$table/cases.txt"
done
