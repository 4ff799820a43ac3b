# Wrapper around CMake: `make run` and `make test` are all a user needs.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
# No "Entering directory" lines from the makes below this one (CMake's own
# build runs make on its generated makefiles): `make run` shows the build's
# progress and the run.
MAKEFLAGS += --no-print-directory

.PHONY: all build program run test bench sanitize deps deps-run clean

all: build

# Everything: the program, its window's program, the tests. CMake looks for
# the test libraries at each configure, so a build dir that began with
# `make run` gains its tests here.
build:
	@scripts/install-deps.sh test
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

# Only the program and the window's program it starts, with only the packages
# that building and running them need.
program:
	@scripts/install-deps.sh run
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target mesfit

# Runs the program on the bundled example, in a scratch copy of it: the
# program creates and rewrites files in its current directory. Without a
# terminal to press Enter at (a script, CI) it runs with --batch, whose
# exit status then tells make how the run ended.
run: program
	rm -rf $(BUILD)/example-run
	mkdir -p $(BUILD)/example-run
	cp examples/sample/*.DAT $(BUILD)/example-run/
	cd $(BUILD)/example-run && if [ -t 0 ]; then ../mesfit; else ../mesfit --batch; fi

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The same tests under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize:
	$(MAKE) test BUILD=build-san CMAKE_FLAGS="-DMESFIT_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug"

# The fit library's fits and the Python module's table reads in threads at
# once, under ThreadSanitizer.
.PHONY: test-threads
test-threads:
	cmake -S . -B build-tsan -DMESFIT_TSAN=ON -DMESFIT_WINDOW=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build build-tsan -j $(JOBS) --target test_shiftfit test_pymesfit_tables
	TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/test_shiftfit --gtest_filter='LibraryThreads.*'
	TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/test_pymesfit_tables --gtest_filter='*.CallsInSeveralThreads*'

# The same tests with floating-point faults found by polling the exception
# flags instead of traps: the path of machines whose unit cannot trap.
.PHONY: test-fpflags
# The trapping build is the reference for random tables.
test-fpflags:
	$(MAKE) build BUILD=build
	$(MAKE) test BUILD=build-fpflags \
	  CMAKE_FLAGS="-DMESFIT_FORCE_FP_FLAGS=ON -DMESFIT_REFERENCE_PROGRAM=$(CURDIR)/build/mesfit"

# Each test program once more, all its tests in one process: no test may
# leave behind state that breaks a later one.
.PHONY: test-whole
test-whole: build
	@set -e; cd $(BUILD)/tests; for t in test_*; do \
	  case $$t in *.cmake) continue;; esac; [ -x $$t ] || continue; \
	  echo "== $$t"; timeout 900 ./$$t --gtest_brief=1; done

# One table of the figures that matter: instructions of a whole headless
# run, a fit iteration against the bare loop, the power and the field
# conversions against the C library. BASELINE=<rev> measures that revision
# too, in the same run.
BASELINE ?=
# The Windows build (mingw-w64), tested under Wine: unit tests, every
# end-to-end fixture byte for byte, the window's screenshot under Xvfb.
.PHONY: test-windows
test-windows: build
	scripts/test-windows.sh $(JOBS)

# mesfit-VERSION-win64.zip in build-windows/: the Windows program, the
# manual as text, the sample and a README.
.PHONY: dist-windows
dist-windows:
	scripts/dist-windows.sh $(JOBS)

bench:
	$(MAKE) build BUILD=build-bench CMAKE_FLAGS="-DMESFIT_BENCH=ON -DCMAKE_BUILD_TYPE=Release"
	python3 bench/report.py --build build-bench --jobs $(JOBS) $(if $(BASELINE),--baseline $(BASELINE))

# Installs the program, its window's program, the manual page and the sample
# under PREFIX (staged under DESTDIR when given). Each installation's list
# of files (CMake's install manifest) is kept in $(BUILD)/installed.txt, for
# `make uninstall` with the same PREFIX and DESTDIR to remove them again.
PREFIX ?= /usr/local
.PHONY: install uninstall package
install: program
	cmake --build $(BUILD) -j $(JOBS) --target mesfit_docs
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"
	cat $(BUILD)/install_manifest.txt >> $(BUILD)/installed.txt
	@echo >> $(BUILD)/installed.txt
	@if grep -q '^MESFIT_PYTHON_INSTALL_DIR:' $(BUILD)/CMakeCache.txt; then \
	  cmake --build $(BUILD) -j $(JOBS) --target mesfit_python_core && \
	  DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)" --component python && \
	  cat $(BUILD)/install_manifest_python.txt >> $(BUILD)/installed.txt && echo >> $(BUILD)/installed.txt; \
	else echo "no Python module in this build (it needs pybind11-dev, python3-dev, python3-numpy)"; fi
	@echo >> $(BUILD)/installed.txt
	sort -u -o $(BUILD)/installed.txt $(BUILD)/installed.txt

uninstall:
	scripts/uninstall.sh $(BUILD)/installed.txt "$(PREFIX)" "$(DESTDIR)"

# The Debian package build/mesfit_VERSION_ARCH.deb.
package: program
	@scripts/install-deps.sh test
	cmake --build $(BUILD) -j $(JOBS) --target mesfit_docs mesfit_python_core
	cd $(BUILD) && cpack -G DEB
	scripts/package-python.sh $(BUILD)

# The fuzz targets of fuzz/ (clang's libFuzzer with AddressSanitizer and
# UndefinedBehaviorSanitizer), each run for FUZZ_SECONDS.
FUZZ_SECONDS ?= 60
.PHONY: fuzz
fuzz:
	@scripts/install-deps.sh test
	cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DMESFIT_FUZZ=ON -DMESFIT_SANITIZE=ON \
	  -DMESFIT_FORCE_FP_FLAGS=ON -DMESFIT_WINDOW=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build-fuzz -j $(JOBS) --target fuzz_fields fuzz_lines fuzz_run
	fuzz/run.sh build-fuzz $(FUZZ_SECONDS)

deps:
	scripts/install-deps.sh test

deps-run:
	scripts/install-deps.sh run

clean:
	rm -rf build build-san build-bench build-fpflags $(addprefix build-,$(CROSS_TARGETS)) build-fuzz build-windows

# The program and its tests built for another Linux machine without the
# window, run under qemu-user: TARGET=aarch64 (64-bit ARM), riscv64 or s390x
# (big-endian), each in build-TARGET/ from the one toolchain template
# cmake/linux-cross.cmake. Where the unit cannot trap, faults are found by
# polling the flags. This machine's build is the reference for random tables.
TARGET ?= aarch64
CROSS_TARGETS := aarch64 riscv64 s390x
.PHONY: test-cross test-aarch64
test-cross:
	@case " $(CROSS_TARGETS) " in *" $(TARGET) "*) ;; \
	  *) echo "make test-cross: TARGET must be one of: $(CROSS_TARGETS)" >&2; exit 2;; esac
	$(MAKE) build BUILD=build
	$(MAKE) test BUILD=build-$(TARGET) \
	  CMAKE_FLAGS="-DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/linux-cross.cmake -DMESFIT_CROSS_TARGET=$(TARGET) \
	               -DMESFIT_WINDOW=OFF -DMESFIT_REFERENCE_PROGRAM=$(CURDIR)/build/mesfit"

test-aarch64:
	$(MAKE) test-cross TARGET=aarch64
