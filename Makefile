# Wraps the CMake build for the everyday commands:
#   make demo   build kelvo.mex and run the demo in Octave
#   make test   build the sanitizer and release builds and run every test
#   make mex    build kelvo.mex and copy it to the repository root
#   make clean  remove the builds made here and the copied module
#   make bench  benchmark kelvo.mex (by hand, never part of make test):
#               make bench CASES="rbf2k lin10k" BEFORE=<rev>|none PEERS=no
# Each of them first installs, from Debian's packages, whatever is missing.

NPROC := $(shell nproc 2>/dev/null || echo 2)
ASAN_DIR := build/asan
RELEASE_DIR := build/release
OCTAVE := octave-cli --no-gui --norc --quiet
MAKEFLAGS += --no-print-directory

.PHONY: all deps asan release mex test demo bench clean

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

test: asan mex
	bash scripts/run-tests.sh

demo: mex
	$(OCTAVE) --eval "addpath('$(CURDIR)'); addpath('$(CURDIR)/demo'); kelvo_demo" </dev/null

# Cases, the revision to compare with and whether to run the peers: see
# README.md, "Benchmark". Data and builds are kept in build/bench/.
CASES ?= all
BEFORE ?= 5a3f986
PEERS ?= yes
bench: mex
	bash bench/install-deps.sh
	/usr/bin/python3 bench/bench.py --cases "$(CASES)" --before "$(BEFORE)" --peers "$(PEERS)"

clean:
	rm -rf $(ASAN_DIR) $(RELEASE_DIR) build/test-logs
	rm -f kelvo.mex *.o
