#!/usr/bin/env bash
# Installs the Debian packages that mesfit needs, when they are missing:
#   install-deps.sh run    what building and running the program needs
#   install-deps.sh test   that and what the tests, benchmarks, package
#                          checks and manual-page checks need (the default)
# As root it installs them; any other user is told the one command to run.
set -eu
group=${1:-test}

# Building and running: the compiler and build tools, SDL for the window's
# program (the plot image is the program's own work), nlohmann/json for
# --json, lld to link the program with only the libraries it uses (a build
# without it links with GNU ld and loads libm at every start).
run_packages=(g++ cmake make libsdl2-dev nlohmann-json3-dev lld)

# Tests and the other checks. Add a package here when a test target needs
# it (cross compilers, emulators, reference libraries, fuzzing, ...).
# libpng decodes the program's images in the tests, independently of it;
# librsvg2-bin renders the figures; python3-jsonschema validates the JSON
# results against their schema; Boost.Math is the independent reference of
# the table of Student's t quantiles. pybind11, the Python headers, numpy
# and pytest build and test the Python module of the fit's library.
test_packages=(googletest libgtest-dev libbenchmark-dev libpng-dev
               xvfb xdotool x11-apps valgrind
               dpkg-dev lintian man-db groff-base
               libmpfr-dev python3 python3-mpmath python3-scipy gnuplot-nox
               g++-aarch64-linux-gnu g++-riscv64-linux-gnu g++-s390x-linux-gnu qemu-user
               clang libclang-rt-14-dev
               g++-mingw-w64-x86-64-posix wine64 wine zip unzip file
               librsvg2-bin python3-jsonschema libboost-math-dev
               pybind11-dev python3-dev python3-numpy python3-pytest)

case "$group" in
  run) packages=("${run_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: $0 [run|test]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "mesfit needs these packages; run:" >&2
  echo "  sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q "${missing[@]}"
