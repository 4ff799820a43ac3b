#!/usr/bin/env bash
# The lines of recio/ that the fuzz targets reach from their corpus:
#   fuzz/coverage.sh [BUILD_DIR] [CORPUS_ROOT]
# Builds the targets with clang's source coverage (no sanitizers), runs each
# once over every input of CORPUS_ROOT/<target> (default fuzz/corpus) and
# prints llvm-cov's report for the files of recio/, for all targets together
# and for each one.
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
build="${1:-$root/build-fuzzcov}"
corpus="${2:-$here/corpus}"
flags="-fprofile-instr-generate -fcoverage-mapping"
cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DMESFIT_FUZZ=ON -DMESFIT_FORCE_FP_FLAGS=ON \
  -DMESFIT_WINDOW=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" > /dev/null
cmake --build "$build" -j "${JOBS:-4}" --target fuzz_fields fuzz_lines fuzz_run > /dev/null
profiles=()
for target in fields lines run; do
  raw="$build/cov-$target.profraw"
  rm -f "$raw"
  LLVM_PROFILE_FILE="$raw" "$build/fuzz/fuzz_$target" -runs=0 "$corpus/$target" > /dev/null 2>&1
  llvm-profdata-14 merge -sparse "$raw" -o "$build/cov-$target.profdata"
  profiles+=("$build/cov-$target.profraw")
  echo "== fuzz_$target"
  llvm-cov-14 report "$build/fuzz/fuzz_$target" -instr-profile="$build/cov-$target.profdata" \
    "$root"/recio/*.cpp "$root"/realpow/*.cpp "$root"/runtime/*.cpp | tail -n +1
done
llvm-profdata-14 merge -sparse "${profiles[@]}" -o "$build/cov-all.profdata"
echo "== all targets together"
llvm-cov-14 report "$build/fuzz/fuzz_run" -object "$build/fuzz/fuzz_fields" -object "$build/fuzz/fuzz_lines" \
  -instr-profile="$build/cov-all.profdata" "$root"/recio/*.cpp "$root"/realpow/*.cpp "$root"/runtime/*.cpp
