# Wraps CMake: `make run` starts Tessaloom, `make test` runs every test.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all deps configure build run test lint sanitize fuzz bench package clean

all: build

deps:
	@scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@scripts/run.sh $(BUILD)

test: build
	@scripts/run-tests.sh $(BUILD)

# CI's code gates: warnings as errors, clang-format, clang-tidy (scripts/lint.sh).
lint: deps
	@scripts/lint.sh $(BUILD)

# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize: deps
	@scripts/sanitize-test.sh

# libFuzzer on messages, LCD text and INI files, FUZZ_SECONDS per target.
FUZZ_SECONDS ?= 600
fuzz: deps
	@scripts/fuzz.sh $(FUZZ_SECONDS)

# Speed and memory, from a Release tree of its own; writes docs/performance.md.
bench: deps
	@bench/run.sh build-bench

# The Debian packages, from debian/, into build-package/: for this machine,
# or cross-built with ARCH=arm64 or ARCH=armhf.
ARCH ?=
package:
	@JOBS=$(JOBS) scripts/package.sh $(ARCH)

clean:
	rm -rf $(BUILD) build-package
