# Wraps the CMake build for the everyday commands:
#   make demo   build the modules and run the demo in Octave
#   make test   build the sanitizer and release builds and run every test
#   make mex    build every module (kelvo, kelvo_read, kelvo_write, ...) and
#               copy them to the repository root
#   make package  write the Octave package kelvo-<version>.tar.gz here
#   make windows  build every module as NAME.mexw64 for 64-bit Windows
#               (MinGW-w64), the test host DLLs and tests run under Wine,
#               and write kelvo-<version>-win64.zip here
#   make clean  remove the builds made here, the copied modules and the package
#   make bench  benchmark the modules (by hand, never part of make test):
#               make bench CASES="rbf2k lin10k" BEFORE=<rev>|none PEERS=no
#               BENCH_ENV="KELVO_GRAM=rows KELVO_CACHE_MB=64" (set for every
#               call); make bench ROWS_CHECK=yes: every digest case with rows
#               on demand and a small cache on 1, 2 and 15 threads
#   make bench-windows  the Windows modules under Wine against the Linux
#               build, one call each (bench/windows_bench.sh, by hand)
#   make fuzz   run a fuzz target for FUZZ_SECONDS (default 60) seconds:
#               FUZZ_TARGET=fuzz_call (the whole call, the default),
#               fuzz_predict, fuzz_read or fuzz_grid (tests/fuzz/README.md);
#               FUZZ_JOBS=N runs N fuzzing processes at once, FUZZ_FLAGS
#               adds libFuzzer flags (e.g. FUZZ_FLAGS=-ignore_crashes=1)
#   make debian-test  the stages of make test for the other Debian releases
#               alone (as root; tests/debian/test_release.sh), RELEASES="trixie
#               testing" by default
#   make python the Python package kelvo with its extension, built into
#               build/python/lib (what the Python tests import); to install
#               it: pip install --no-build-isolation .
#   make leaks  an Octave session of kelvo calls under valgrind's memcheck
#   make slurm-test  the Slurm stage of make test alone (a one-node cluster
#               started and stopped as root, scripts/kelvo-cv-slurm on iris)
#   make warnings  every target built with every compiler (GCC, clang,
#               MinGW-w64's GCC), warnings as errors, in build/warnings/
#               (scripts/check-warnings.sh); ends "N passed, N failed"
# KELVO_WERROR=ON makes asan, fuzz-build and windows fail on any compiler
# warning; make test sets it, so that a new warning fails CI.
# Each of them first installs, from Debian's packages, whatever is missing.

NPROC := $(shell nproc 2>/dev/null || echo 2)
ASAN_DIR := build/asan
RELEASE_DIR := build/release
FUZZ_DIR := build/fuzz
WINDOWS_DIR := build/windows
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 1
FUZZ_TIMEOUT ?= 2
FUZZ_FLAGS ?=
FUZZ_TARGET ?= fuzz_call
KELVO_WERROR ?= OFF
FUZZ_MAX_LEN ?= 2048
# The target's committed inputs: its seeds and the regressions it has.
FUZZ_INPUTS := $(wildcard $(CURDIR)/tests/fuzz/$(FUZZ_TARGET)/seeds \
                          $(CURDIR)/tests/fuzz/$(FUZZ_TARGET)/regressions)
# The target's libFuzzer dictionary, when it has one.
FUZZ_DICT := $(wildcard $(CURDIR)/tests/fuzz/$(FUZZ_TARGET)/dict)
# Octave without the harmless line Debian's Octave 7.3 prints at every exit.
OCTAVE := bash scripts/octave-run.sh --no-gui --norc --quiet
MAKEFLAGS += --no-print-directory
# The modules, from the list CMake and make.m read (gateway/modules.txt).
MODULES := $(shell awk '/^[A-Za-z_]/ { print $$1 }' gateway/modules.txt)

.PHONY: all deps asan release mex python windows fuzz-build fuzz leaks test slurm-test warnings demo package bench bench-windows clean

all: mex

deps:
	bash scripts/install-deps.sh

# Unit tests and the loader test, with AddressSanitizer and UBSan.
asan: deps
	cmake -S . -B $(ASAN_DIR) -DKELVO_SANITIZE=ON -DKELVO_OCTAVE=OFF -DKELVO_TESTS=ON \
	  -DKELVO_WERROR=$(KELVO_WERROR)
	cmake --build $(ASAN_DIR) -j$(NPROC)

# The Octave module, optimised, as users get it.
release: deps
	cmake -S . -B $(RELEASE_DIR) -DKELVO_SANITIZE=OFF -DKELVO_OCTAVE=ON -DKELVO_TESTS=OFF
	cmake --build $(RELEASE_DIR) -j$(NPROC)

# Octave looks in the current folder before its load path, and the root
# holds kelvo.m and the others (the help texts): each module must sit
# beside its help file to be found.
mex: release
	for module in $(MODULES); do \
	  cp $(RELEASE_DIR)/$$module.mex $$module.mex.part && \
	  mv -f $$module.mex.part $$module.mex || exit 1; \
	done

# The 64-bit Windows modules, cross-compiled (scripts/windows.cmake), with
# the test host DLLs, the loader test and the unit tests for Wine; then the
# zip a Windows MATLAB user unpacks.
windows: deps
	cmake -S . -B $(WINDOWS_DIR) -DCMAKE_TOOLCHAIN_FILE=scripts/mingw-w64-x86_64.cmake \
	  -DKELVO_OCTAVE=OFF -DKELVO_TESTS=OFF -DKELVO_WERROR=$(KELVO_WERROR)
	cmake --build $(WINDOWS_DIR) -j$(NPROC)
	bash scripts/build-windows-zip.sh $(WINDOWS_DIR)/bin

# The libFuzzer targets (tests/fuzz/fuzz_*.cpp), built by clang with
# AddressSanitizer and UBSan.
fuzz-build: deps
	cmake -S . -B $(FUZZ_DIR) -DCMAKE_CXX_COMPILER=clang++ -DKELVO_FUZZ=ON \
	  -DKELVO_OCTAVE=OFF -DKELVO_TESTS=OFF -DKELVO_WERROR=$(KELVO_WERROR)
	cmake --build $(FUZZ_DIR) -j$(NPROC)

# New inputs go to build/fuzz/corpus/<target>, faults to
# build/fuzz/artifacts/<target>/; the committed seeds and regressions
# (tests/fuzz/<target>/) are read, never written. libFuzzer's fork
# mode runs FUZZ_JOBS processes and goes on after a slow input: a call whose
# solver never converges spends its whole pass budget (seconds even on tiny
# problems), which FUZZ_TIMEOUT (2 s) cuts short and files as timeout-*;
# crashes, sanitizer reports, leaks and broken invariants stop the run.
# libFuzzer ends with status 70 when slow inputs were all it found: that
# run passed.
fuzz: fuzz-build
	@[ -x $(FUZZ_DIR)/$(FUZZ_TARGET) ] || \
	  { echo "fuzz: no target $(FUZZ_TARGET) in $(FUZZ_DIR)"; exit 1; }
	mkdir -p $(FUZZ_DIR)/corpus/$(FUZZ_TARGET) $(FUZZ_DIR)/artifacts/$(FUZZ_TARGET)
	cd $(FUZZ_DIR) && { ./$(FUZZ_TARGET) -fork=$(FUZZ_JOBS) -ignore_timeouts=1 \
	  -timeout=$(FUZZ_TIMEOUT) -max_total_time=$(FUZZ_SECONDS) \
	  -max_len=$(FUZZ_MAX_LEN) -artifact_prefix=artifacts/$(FUZZ_TARGET)/ \
	  $(if $(FUZZ_DICT),-dict=$(FUZZ_DICT)) $(FUZZ_FLAGS) corpus/$(FUZZ_TARGET) $(FUZZ_INPUTS); \
	  status=$$?; [ $$status -eq 70 ] && \
	  echo "fuzz: no fault; slow inputs are in $(FUZZ_DIR)/artifacts/$(FUZZ_TARGET)/timeout-*" && \
	  status=0; exit $$status; }

# The extension from the folders and with the flags of compile.txt, the
# list the CMake build reads too (setup.py), NPROC compilers at once.
python: deps
	KELVO_BUILD_JOBS=$(NPROC) /usr/bin/python3 setup.py -q build \
	  --build-base build/python --build-lib build/python/lib

# Definitely lost blocks whose stacks hold kelvo.mex, in a small Octave
# session under memcheck.
leaks: mex
	bash scripts/leak-check.sh

# One build of each compiler fails on a warning: asan (GCC), fuzz-build
# (clang) and windows (MinGW-w64's GCC).
test: KELVO_WERROR = ON
test: asan mex python fuzz-build windows
	bash scripts/run-tests.sh

slurm-test: mex
	KELVO_SLURM_LOG_DIR=build/test-logs/slurm bash tests/slurm/test_slurm.sh

warnings: deps
	KELVO_BUILD_JOBS=$(NPROC) bash scripts/check-warnings.sh

demo: mex
	$(OCTAVE) --eval "addpath('$(CURDIR)'); addpath('$(CURDIR)/demo'); kelvo_demo" </dev/null

# The package builds from source at pkg install; making it needs no build.
package:
	bash scripts/build-package.sh .

# Cases, the revision to compare with and whether to run the peers: see
# bench/README.md. Data and builds are kept in build/bench/.
CASES ?= all
BEFORE ?= 5a3f986
PEERS ?= yes
BENCH_ENV ?=
ROWS_CHECK ?= no
bench: mex python
	bash bench/install-deps.sh
	/usr/bin/python3 bench/bench.py --cases "$(CASES)" --before "$(BEFORE)" --peers "$(PEERS)" \
	  $(foreach setting,$(BENCH_ENV),--env $(setting)) \
	  $(if $(filter yes,$(ROWS_CHECK)),--rows-check)

bench-windows: windows
	bash bench/install-deps.sh
	bash bench/windows_bench.sh

.PHONY: debian-test
RELEASES ?= trixie testing
debian-test: deps
	KELVO_STAGES="deps debian" KELVO_RELEASES="$(RELEASES)" bash scripts/run-tests.sh

clean:
	rm -rf $(ASAN_DIR) $(RELEASE_DIR) $(FUZZ_DIR) $(WINDOWS_DIR) build/python build/test-logs build/leaks build/warnings
	rm -f $(MODULES:%=%.mex) *.o kelvo-*.tar.gz kelvo-*-win64.zip
