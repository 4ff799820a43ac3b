#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for SECONDS each:
#   fuzz/run.sh BUILD_DIR SECONDS [ARTIFACT_DIR]
# Each target starts from its corpus in fuzz/corpus/<target> and the seeds
# of fuzz/seeds.py; what it finds new goes to a scratch copy, never into the
# repository's corpus. A finding (a failed check, a sanitizer report, a
# crash, a hang) stops with its input saved in ARTIFACT_DIR, and the script
# fails. FUZZ_JOBS > 1 runs that many fuzzing processes per target.
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "$1" && pwd)"
seconds="$2"
artifacts="${3:-$build/fuzz-artifacts}"
jobs="${FUZZ_JOBS:-1}"
mkdir -p "$artifacts"
artifacts="$(cd "$artifacts" && pwd)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
python3 "$here/seeds.py" "$scratch/seeds"
status=0
for target in fields lines run; do
  mkdir -p "$scratch/new-$target" "$here/corpus/$target"
  echo "== fuzz_$target: ${seconds}s"
  args=(-max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 -print_final_stats=1
        -dict="$here/tokens.dict" -artifact_prefix="$artifacts/$target-")
  [ "$jobs" -gt 1 ] && args+=(-fork="$jobs" -ignore_crashes=0)
  if ! "$build/fuzz/fuzz_$target" "${args[@]}" "$scratch/new-$target" "$here/corpus/$target" \
       "$scratch/seeds/$target" > "$scratch/$target.log" 2>&1; then
    tail -n 60 "$scratch/$target.log"
    echo "fuzz_$target found a failure; its input is in $artifacts:" >&2
    ls -l "$artifacts" >&2
    status=1
  else
    grep -E "stat::number_of_executed_units|stat::average_exec_per_sec|cov:" "$scratch/$target.log" | tail -n 3
  fi
done
exit $status
