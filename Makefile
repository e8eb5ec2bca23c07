# Wraps the CMake build for the everyday commands:
#   make demo   build kelvo.mex and run the demo in Octave
#   make test   build the sanitizer and release builds and run every test
#   make mex    build kelvo.mex and copy it to the repository root
#   make package  write the Octave package kelvo-<version>.tar.gz here
#   make clean  remove the builds made here, the copied module and the package
# Each of them first installs, from Debian's packages, whatever is missing.

NPROC := $(shell nproc 2>/dev/null || echo 2)
ASAN_DIR := build/asan
RELEASE_DIR := build/release
# Octave without the harmless line Debian's Octave 7.3 prints at every exit.
OCTAVE := bash scripts/octave-run.sh --no-gui --norc --quiet
MAKEFLAGS += --no-print-directory

.PHONY: all deps asan release mex test demo package clean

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

# The package builds from source at pkg install; making it needs no build.
package:
	bash scripts/build-package.sh .

clean:
	rm -rf $(ASAN_DIR) $(RELEASE_DIR) build/test-logs
	rm -f kelvo.mex *.o kelvo-*.tar.gz
