# Wraps CMake: `make run` starts Tessaloom, `make test` runs every test.
# Each target first installs the Debian packages it needs, and no others.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
# cmake --build runs make again below this one; no directory lines from it.
MAKEFLAGS += --no-print-directory
export DEPS_LOG ?= $(abspath $(BUILD))/deps.log

.PHONY: all deps configure build run display test lint sanitize fuzz bench screenshots package autopkgtest clean

all: build

# The package set of the target asked for: scripts/install-deps.sh names them.
DEPS = build
# make run needs a display: it says so before installing or building anything.
deps: $(if $(filter run,$(MAKECMDGOALS)),display)
	@DEPS_FOR="make $(or $(MAKECMDGOALS),build)" scripts/install-deps.sh $(DEPS)

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_TARGET_MESSAGES=OFF \
	  $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Only the two programs it starts, not the tests an earlier make test configured.
run: configure
	@cmake --build $(BUILD) -j $(JOBS) --target tessaloom tessaloom-gateway-sim
	@scripts/run.sh $(BUILD)

display:
	@scripts/run.sh --check-display

test: DEPS = test
test: build
	@scripts/run-tests.sh $(BUILD)

# CI's code gates: warnings as errors with the package's flags, clang-format,
# clang-tidy, the folders' include directions (scripts/lint.sh, in build-lint/).
lint: DEPS = lint
lint: deps
	@scripts/lint.sh $(abspath build-lint)

# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize: DEPS = sanitize
sanitize: deps
	@scripts/sanitize-test.sh

# libFuzzer on messages, LCD text and INI files, FUZZ_SECONDS per target.
FUZZ_SECONDS ?= 600
fuzz: DEPS = fuzz
fuzz: deps
	@scripts/fuzz.sh $(FUZZ_SECONDS)

# Speed and memory, from a Release tree of its own; writes docs/performance.md.
bench: DEPS = bench
bench: deps
	@bench/run.sh build-bench

# The README's pictures, from the program beside the simulator.
screenshots: DEPS = screenshots
screenshots: build
	@tools/screenshots.sh $(BUILD)

# The Debian packages, from debian/, into build-package/: for this machine,
# or cross-built with ARCH=arm64 or ARCH=armhf in a throwaway chroot
# (scripts/package.sh installs what it needs).
ARCH ?=
package:
	@JOBS=$(JOBS) scripts/package.sh $(ARCH)

# debian/tests against the packages make package built, in a throwaway chroot.
autopkgtest:
	@scripts/autopkgtest.sh

# Every tree the targets above build in.
clean:
	rm -rf $(BUILD) build-asan build-fuzz build-bench build-package build-lint
