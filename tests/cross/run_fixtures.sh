#!/usr/bin/env bash
# Runs a build of the program on end-to-end fixtures and compares what each
# run leaves -- console output, FIT.DAT, PARNEW.DAT, the figure and exit status -- byte
# for byte with the fixture's expected files. The same files serve the native
# build (no runner) and builds for other machines run through an emulator or
# a compatibility layer (a runner such as
# "qemu-aarch64 -L /usr/aarch64-linux-gnu" or "wine").
#
# usage: run_fixtures.sh [--runner CMD] [--source DIR] [--reference PROG]
#                        PROGRAM FIXTURE...
#
#   --runner CMD     command words put before PROGRAM (split at blanks)
#   --source DIR     the source tree whose files the expected console output
#                    names line numbers of (default: two folders up from here)
#   --reference PROG what is expected is what PROG (run as it is, without the
#                    runner) does on the fixture's inputs: for fixtures that
#                    have inputs only, such as generated ones, where another
#                    machine's build must give the bytes of this machine's.
#
# A fixture is a folder holding:
#   stdout.txt     the console output expected, every byte. A line number of
#                  a source file is written {{line FILE|ANCHOR|TEXT}}: the
#                  number of the first line holding TEXT at or after the
#                  first line holding ANCHOR (from the top of FILE when ANCHOR
#                  is empty). So the expected reports name statements, and
#                  stay right when lines above them come or go.
#   stdin.txt      the keyboard input (none: empty input, closed at once)
#   args.txt       the command line's arguments, split at blanks (none: no
#                  argument, the plain run)
#   status.txt     the exit status expected (none: 0)
#   ELEMENT.DAT, MESSHIFT.DAT
#                  the input tables, copied into the run's folder (a table
#                  the fixture lacks is missing in the run's folder too)
#   FIT.DAT, PARNEW.DAT, figure.svg, results.json
#                  the output files expected; when the fixture lacks one,
#                  the run must not leave that file (figure.svg and
#                  results.json are the names that args.txt gives --figure
#                  and --json).
#   stderr.txt     the standard error expected, every byte (none: not
#                  compared)
#
# A folder that holds a cases.txt instead is a table of cases on its input
# tables: each line "NAME ARGUMENTS..." (a line starting with # is a note)
# is a run with those arguments, whose expected files (as above, profiles.svg
# the name its arguments give --profile-figure) are those of the folder's
# NAME/; tests/cross/write_cases.sh writes them from a build's program.
#
# Each fixture runs in a fresh temporary folder, without DISPLAY or
# WAYLAND_DISPLAY (headless), with WINEDEBUG=-all unless set. Prints one line
# per fixture, "ok NAME" or "FAIL NAME" followed by what differed; exits with
# 1 when any fixture failed, 2 on a usage error.
set -u

runner=()
reference=
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
while [ $# -gt 0 ]; do
    case "$1" in
        --runner) read -r -a runner <<<"$2"; shift 2 ;;
        --source) source_dir=$(cd "$2" && pwd); shift 2 ;;
        --reference) reference=$2; shift 2 ;;
        --) shift; break ;;
        -*) echo "run_fixtures: unknown option $1" >&2; exit 2 ;;
        *) break ;;
    esac
done
if [ $# -lt 2 ]; then
    echo "usage: run_fixtures.sh [--runner CMD] [--source DIR] [--reference PROG] PROGRAM FIXTURE..." >&2
    exit 2
fi
absolute() {
    case "$1" in
        /*) echo "$1" ;;
        *) echo "$(pwd)/$1" ;;
    esac
}
program=$(absolute "$1")
shift
for p in "$program" ${reference:+"$reference"}; do
    if [ ! -f "$p" ]; then
        echo "run_fixtures: no program at $p" >&2
        exit 2
    fi
done
[ -n "$reference" ] && reference=$(absolute "$reference")

unset DISPLAY WAYLAND_DISPLAY
export WINEDEBUG=${WINEDEBUG:--all}
timeout_s=${MESFIT_FIXTURE_TIMEOUT:-300}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/mesfit-fixtures-XXXXXX")
trap 'chmod -R u+rwx "$scratch" 2>/dev/null; rm -rf "$scratch"' EXIT

# Writes the expected console output of fixture $1 to $2, its line
# references resolved in the source tree; fails (with a message on standard
# error) when a reference names a file, anchor or text that is not there.
expected_stdout() {
    SOURCE_DIR=$source_dir perl -e '
        use strict;
        local $/;
        open(my $in, "<:raw", $ARGV[0]) or die "cannot read $ARGV[0]\n";
        my $text = <$in>;
        my %lines;
        sub line_of {
            my ($file, $anchor, $snippet) = @_;
            my $path = "$ENV{SOURCE_DIR}/$file";
            $lines{$file} //= do {
                open(my $src, "<", $path) or die "no source file $path\n";
                local $/ = "\n";
                [<$src>];
            };
            my $from = 0;
            if ($anchor ne "") {
                $from = -1;
                for my $i (0 .. $#{$lines{$file}}) {
                    if (index($lines{$file}[$i], $anchor) >= 0) { $from = $i; last; }
                }
                die "no line holds \"$anchor\" in $file\n" if $from < 0;
            }
            for my $i ($from .. $#{$lines{$file}}) {
                return $i + 1 if index($lines{$file}[$i], $snippet) >= 0;
            }
            die "no line holds \"$snippet\" after \"$anchor\" in $file\n";
        }
        $text =~ s/\{\{line ([^|}]*)\|([^|}]*)\|([^}]*)\}\}/line_of($1, $2, $3)/ge;
        die "a line reference is malformed in $ARGV[0]\n" if $text =~ /\{\{line /;
        binmode(STDOUT);
        print $text;
    ' "$1" >"$2"
}

# Shows how two files differ, briefly.
show_difference() {
    cmp "$1" "$2" 2>&1 | sed 's/^/    /'
    diff -u --text "$1" "$2" | sed -n '3,40p' | sed 's/\r$/<CR>/; s/^/    /'
}

# Runs the program (with the runner words given before it) in a fresh
# folder $1 on the inputs of fixture $2; leaves there what it wrote, and
# beside it $1.stdout, $1.stderr and $1.status.
run_in() {
    local work=$1 fixture=$2 input=/dev/null args=()
    shift 2
    rm -rf "$work" && mkdir -p "$work"
    for f in ELEMENT.DAT MESSHIFT.DAT; do
        [ -f "$fixture/$f" ] && cp "$fixture/$f" "$work/$f"
    done
    [ -f "$fixture/stdin.txt" ] && input=$fixture/stdin.txt
    [ -f "$fixture/args.txt" ] && read -r -a args <"$fixture/args.txt"
    (cd "$work" && exec timeout "$timeout_s" "$@" ${args[@]+"${args[@]}"}) <"$input" >"$work.stdout" 2>"$work.stderr"
    echo $? >"$work.status"
}

# Fills folder $2 with what fixture $1 expects: stdout, status and the
# output files. From the fixture's own files, or, with --reference, from a
# run of the reference program on the fixture's inputs.
expected_of() {
    local fixture=$1 expect=$2
    if [ -n "$reference" ]; then
        run_in "$expect.run" "$fixture" "$reference"
        cp "$expect.run.stdout" "$expect/stdout"
        cp "$expect.run.status" "$expect/status"
        for f in $output_files; do
            [ -f "$expect.run/$f" ] && cp "$expect.run/$f" "$expect/$f"
        done
        return 0
    fi
    expected_stdout "$fixture/stdout.txt" "$expect/stdout" || return 1
    if [ -f "$fixture/status.txt" ]; then
        tr -d ' \r\n' <"$fixture/status.txt" >"$expect/status"
        echo >>"$expect/status"
    else
        echo 0 >"$expect/status"
    fi
    for f in $output_files; do
        [ -f "$fixture/$f" ] && cp "$fixture/$f" "$expect/$f"
    done
    [ -f "$fixture/stderr.txt" ] && cp "$fixture/stderr.txt" "$expect/stderr"
    return 0
}

output_files="FIT.DAT PARNEW.DAT figure.svg results.json profiles.svg"
failed=0
run_fixture() {
    local fixture name work expect problems status expected_status
    fixture=$(cd "$1" && pwd)
    name=$(basename "$fixture")
    work=$scratch/$name
    expect=$scratch/$name.expected
    problems=()
    rm -rf "$expect" && mkdir -p "$expect"

    if ! expected_of "$fixture" "$expect" 2>"$scratch/$name.error"; then
        echo "FAIL $name: $(cat "$scratch/$name.error")"
        failed=1
        return
    fi
    run_in "$work" "$fixture" "${runner[@]}" "$program"
    status=$(cat "$work.status")
    expected_status=$(cat "$expect/status")

    if [ "$status" != "$expected_status" ]; then
        problems+=("exit status $status, expected $expected_status")
    fi
    if ! cmp -s "$expect/stdout" "$work.stdout"; then
        problems+=("console output differs:"$'\n'"$(show_difference "$expect/stdout" "$work.stdout")")
    fi
    if [ -f "$expect/stderr" ] && ! cmp -s "$expect/stderr" "$work.stderr"; then
        problems+=("standard error differs:"$'\n'"$(show_difference "$expect/stderr" "$work.stderr")")
    fi
    for f in $output_files; do
        if [ -f "$expect/$f" ]; then
            if [ ! -f "$work/$f" ]; then
                problems+=("$f missing")
            elif ! cmp -s "$expect/$f" "$work/$f"; then
                problems+=("$f differs:"$'\n'"$(show_difference "$expect/$f" "$work/$f")")
            fi
        elif [ -e "$work/$f" ]; then
            problems+=("$f written, none expected")
        fi
    done

    if [ ${#problems[@]} -eq 0 ]; then
        echo "ok $name"
        return
    fi
    failed=1
    echo "FAIL $name"
    printf '  %s\n' "${problems[@]}"
    if [ -s "$work.stderr" ]; then
        echo "  standard error:"
        head -c 2000 "$work.stderr" | sed 's/^/    /'
    fi
}

# The cases of a table, each a fixture of its own in the scratch folder.
run_cases() {
    local table=$1 name args case
    while read -r name args; do
        case "$name" in ''|'#'*) continue ;; esac
        case=$scratch/cases/$(basename "$table")--$name
        rm -rf "$case" && mkdir -p "$case"
        for f in ELEMENT.DAT MESSHIFT.DAT stdin.txt; do
            [ -f "$table/$f" ] && cp "$table/$f" "$case/$f"
        done
        echo "$args" >"$case/args.txt"
        [ -d "$table/$name" ] && cp "$table/$name"/* "$case/"
        if [ -z "$reference" ] && [ ! -f "$case/stdout.txt" ]; then
            echo "FAIL $(basename "$table")/$name: no $name/stdout.txt in $table"
            failed=1
            continue
        fi
        run_fixture "$case"
    done <"$table/cases.txt"
}

for fixture in "$@"; do
    if [ -f "$fixture/cases.txt" ]; then
        run_cases "$(cd "$fixture" && pwd)"
        continue
    fi
    if [ -z "$reference" ] && [ ! -f "$fixture/stdout.txt" ]; then
        echo "FAIL $(basename "$fixture"): no stdout.txt in $fixture"
        failed=1
        continue
    fi
    run_fixture "$fixture"
done
exit $failed
