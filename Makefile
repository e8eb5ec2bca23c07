# Wraps the CMake build for the everyday commands:
#   make demo   build the modules and run the demo in Octave
#   make test   build the sanitizer and release builds and run every test
#   make mex    build every module (kelvo, kelvo_read, kelvo_write, ...) and
#               copy them to the repository root
#   make package  write the Octave package kelvo-<version>.tar.gz here
#   make clean  remove the builds made here, the copied modules and the package
#   make bench  benchmark the modules (by hand, never part of make test):
#               make bench CASES="rbf2k lin10k" BEFORE=<rev>|none PEERS=no
#   make fuzz   fuzz the whole call for FUZZ_SECONDS (default 60) seconds;
#               FUZZ_TARGET=fuzz_grid fuzzes kelvo_cv_grid's call instead
#               of kelvo's (fuzz_call); FUZZ_JOBS=N runs N fuzzing
#               processes at once, FUZZ_FLAGS adds libFuzzer flags (e.g.
#               FUZZ_FLAGS=-ignore_crashes=1)
#   make leaks  an Octave session of kelvo calls under valgrind's memcheck
#   make slurm-test  the Slurm stage of make test alone (a one-node cluster
#               started and stopped as root, scripts/kelvo-cv-slurm on iris)
# Each of them first installs, from Debian's packages, whatever is missing.

NPROC := $(shell nproc 2>/dev/null || echo 2)
ASAN_DIR := build/asan
RELEASE_DIR := build/release
FUZZ_DIR := build/fuzz
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 1
FUZZ_TIMEOUT ?= 2
FUZZ_FLAGS ?=
FUZZ_TARGET ?= fuzz_call
# Each target's committed inputs: fuzz_call's in tests/fuzz, the others'
# in tests/fuzz/<name without fuzz_>.
FUZZ_INPUTS := $(if $(filter fuzz_call,$(FUZZ_TARGET)),tests/fuzz,tests/fuzz/$(FUZZ_TARGET:fuzz_%=%))
# Octave without the harmless line Debian's Octave 7.3 prints at every exit.
OCTAVE := bash scripts/octave-run.sh --no-gui --norc --quiet
MAKEFLAGS += --no-print-directory
# The modules, from the list CMake and make.m read (gateway/modules.txt).
MODULES := $(shell awk '/^[A-Za-z_]/ { print $$1 }' gateway/modules.txt)

.PHONY: all deps asan release mex fuzz-build fuzz leaks test slurm-test demo package bench clean

all: mex

deps:
	bash scripts/install-deps.sh

# Unit tests and the loader test, with AddressSanitizer and UBSan.
asan: deps
	cmake -S . -B $(ASAN_DIR) -DKELVO_SANITIZE=ON -DKELVO_OCTAVE=OFF -DKELVO_TESTS=ON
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

# The libFuzzer targets (tests/fuzz/fuzz_call.cpp, tests/fuzz/fuzz_grid.cpp),
# built by clang with AddressSanitizer and UBSan.
fuzz-build: deps
	cmake -S . -B $(FUZZ_DIR) -DCMAKE_CXX_COMPILER=clang++ -DKELVO_FUZZ=ON \
	  -DKELVO_OCTAVE=OFF -DKELVO_TESTS=OFF
	cmake --build $(FUZZ_DIR) -j$(NPROC)

# New inputs go to build/fuzz/corpus (corpus-<target> for the targets
# other than fuzz_call), faults to build/fuzz/artifacts/; the
# committed seeds and regressions are read, never written. libFuzzer's fork
# mode runs FUZZ_JOBS processes and goes on after a slow input: a call whose
# solver never converges spends its whole pass budget (seconds even on tiny
# problems), which FUZZ_TIMEOUT (2 s) cuts short and files as timeout-*;
# crashes, sanitizer reports, leaks and broken invariants stop the run.
# libFuzzer ends with status 70 when slow inputs were all it found: that
# run passed.
FUZZ_CORPUS := $(if $(filter fuzz_call,$(FUZZ_TARGET)),corpus,corpus-$(FUZZ_TARGET))
fuzz: fuzz-build
	mkdir -p $(FUZZ_DIR)/$(FUZZ_CORPUS) $(FUZZ_DIR)/artifacts $(CURDIR)/$(FUZZ_INPUTS)/regressions
	cd $(FUZZ_DIR) && { ./$(FUZZ_TARGET) -fork=$(FUZZ_JOBS) -ignore_timeouts=1 \
	  -timeout=$(FUZZ_TIMEOUT) -max_total_time=$(FUZZ_SECONDS) -max_len=2048 \
	  -artifact_prefix=artifacts/ $(FUZZ_FLAGS) $(FUZZ_CORPUS) \
	  $(CURDIR)/$(FUZZ_INPUTS)/seeds $(CURDIR)/$(FUZZ_INPUTS)/regressions; \
	  status=$$?; [ $$status -eq 70 ] && \
	  echo "fuzz: no fault; slow inputs are in $(FUZZ_DIR)/artifacts/timeout-*" && \
	  status=0; exit $$status; }

# Definitely lost blocks whose stacks hold kelvo.mex, in a small Octave
# session under memcheck.
leaks: mex
	bash scripts/leak-check.sh

test: asan mex fuzz-build
	bash scripts/run-tests.sh

slurm-test: mex
	KELVO_SLURM_LOG_DIR=build/test-logs/slurm bash tests/slurm/test_slurm.sh

demo: mex
	$(OCTAVE) --eval "addpath('$(CURDIR)'); addpath('$(CURDIR)/demo'); kelvo_demo" </dev/null

# The package builds from source at pkg install; making it needs no build.
package:
	bash scripts/build-package.sh .

# Cases, the revision to compare with and whether to run the peers: see
# README.md, "Benchmark". Data and builds are kept in build/bench/.
CASES ?= all
BEFORE ?= 5a3f986
PEERS ?= yes
bench: mex
	bash bench/install-deps.sh
	/usr/bin/python3 bench/bench.py --cases "$(CASES)" --before "$(BEFORE)" --peers "$(PEERS)"

clean:
	rm -rf $(ASAN_DIR) $(RELEASE_DIR) $(FUZZ_DIR) build/test-logs build/leaks
	rm -f $(MODULES:%=%.mex) *.o kelvo-*.tar.gz
