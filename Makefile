# Wraps the CMake build for the everyday commands:
#   make demo   build kelvo.mex and run the demo in Octave
#   make test   build the sanitizer and release builds and run every test
#   make mex    build kelvo.mex and copy it to the repository root
#   make fuzz   fuzz the whole call for FUZZ_SECONDS (default 60) seconds;
#               FUZZ_JOBS=N runs N fuzzing processes at once, FUZZ_FLAGS
#               adds libFuzzer flags (e.g. FUZZ_FLAGS=-ignore_crashes=1)
#   make leaks  an Octave session of kelvo calls under valgrind's memcheck
#   make clean  remove the builds made here and the copied module
# Each of them first installs, from Debian's packages, whatever is missing.

NPROC := $(shell nproc 2>/dev/null || echo 2)
ASAN_DIR := build/asan
RELEASE_DIR := build/release
FUZZ_DIR := build/fuzz
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 1
FUZZ_TIMEOUT ?= 2
FUZZ_FLAGS ?=
OCTAVE := octave-cli --no-gui --norc --quiet
MAKEFLAGS += --no-print-directory

.PHONY: all deps asan release mex fuzz-build fuzz leaks test demo clean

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
# holds kelvo.m (the help text): the module must sit beside it to be found.
mex: release
	cp $(RELEASE_DIR)/kelvo.mex kelvo.mex.part && mv -f kelvo.mex.part kelvo.mex

# The libFuzzer target (tests/fuzz/fuzz_call.cpp), built by clang with
# AddressSanitizer and UBSan.
fuzz-build: deps
	cmake -S . -B $(FUZZ_DIR) -DCMAKE_CXX_COMPILER=clang++ -DKELVO_FUZZ=ON \
	  -DKELVO_OCTAVE=OFF -DKELVO_TESTS=OFF
	cmake --build $(FUZZ_DIR) -j$(NPROC)

# New inputs go to build/fuzz/corpus, faults to build/fuzz/artifacts/; the
# committed seeds and regressions are read, never written. libFuzzer's fork
# mode runs FUZZ_JOBS processes and goes on after a slow input: a call whose
# solver never converges spends its whole pass budget (seconds even on tiny
# problems), which FUZZ_TIMEOUT (2 s) cuts short and files as timeout-*;
# crashes, sanitizer reports, leaks and broken invariants stop the run.
fuzz: fuzz-build
	mkdir -p $(FUZZ_DIR)/corpus $(FUZZ_DIR)/artifacts
	cd $(FUZZ_DIR) && ./fuzz_call -fork=$(FUZZ_JOBS) -ignore_timeouts=1 \
	  -timeout=$(FUZZ_TIMEOUT) -max_total_time=$(FUZZ_SECONDS) -max_len=2048 \
	  -artifact_prefix=artifacts/ $(FUZZ_FLAGS) corpus \
	  $(CURDIR)/tests/fuzz/seeds $(CURDIR)/tests/fuzz/regressions

# Definitely lost blocks whose stacks hold kelvo.mex, in a small Octave
# session under memcheck.
leaks: mex
	bash scripts/leak-check.sh

test: asan mex fuzz-build
	bash scripts/run-tests.sh

demo: mex
	$(OCTAVE) --eval "addpath('$(CURDIR)'); addpath('$(CURDIR)/demo'); kelvo_demo" </dev/null

clean:
	rm -rf $(ASAN_DIR) $(RELEASE_DIR) $(FUZZ_DIR) build/test-logs build/leaks
	rm -f kelvo.mex *.o
