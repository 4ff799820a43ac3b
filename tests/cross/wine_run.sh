#!/usr/bin/env bash
# Runs a Windows program under Wine (WINE_PROGRAM, else wine) with the
# arguments given, its standard output and error collected and passed on
# when it ends, its status returned.
#
# Wine now and then fails to start a program at all on a loaded machine: no
# byte on either stream and a status other than 0. Such a run is made once
# more, and said so in the file WINE_RUN_NOTES (standard error without it);
# a second such failure stands. A program that wrote anything, or ended
# with 0, is never run again. Standard input goes to the first run only, so
# the runs this serves read none; standard output and error are files here,
# never the caller's own kind of file.
set -u
wine=${WINE_PROGRAM:-wine}
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
rc=0
"$wine" "$@" >"$out" 2>"$err" || rc=$?
if [ "$rc" -ne 0 ] && [ ! -s "$out" ] && [ ! -s "$err" ]; then
    note="wine_run: $*: Wine gave no output and status $rc; run again"
    if [ -n "${WINE_RUN_NOTES:-}" ]; then echo "$note" >>"$WINE_RUN_NOTES"; else echo "$note" >&2; fi
    rc=0
    "$wine" "$@" >"$out" 2>"$err" </dev/null || rc=$?
fi
cat "$out"
cat "$err" >&2
exit "$rc"
