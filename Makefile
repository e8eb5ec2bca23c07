# Wraps the CMake build for the everyday commands:
#   make demo   build the modules and run the demo in Octave
#   make test   build the sanitizer and release builds and run every test
#   make mex    build every module (kelvo, kelvo_read, kelvo_write, ...) and
#               copy them to the repository root
#   make package  write the Octave package kelvo-<version>.tar.gz here
#   make clean  remove the builds made here, the copied modules and the package
#   make bench  benchmark the modules (by hand, never part of make test):
#               make bench CASES="rbf2k lin10k" BEFORE=<rev>|none PEERS=no
# Each of them first installs, from Debian's packages, whatever is missing.

NPROC := $(shell nproc 2>/dev/null || echo 2)
ASAN_DIR := build/asan
RELEASE_DIR := build/release
# Octave without the harmless line Debian's Octave 7.3 prints at every exit.
OCTAVE := bash scripts/octave-run.sh --no-gui --norc --quiet
MAKEFLAGS += --no-print-directory
MODULES := kelvo kelvo_read kelvo_write kelvo_predict

.PHONY: all deps asan release mex test demo package bench clean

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

test: asan mex
	bash scripts/run-tests.sh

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
	rm -rf $(ASAN_DIR) $(RELEASE_DIR) build/test-logs
	rm -f $(MODULES:%=%.mex) *.o kelvo-*.tar.gz
