# Set-up commands: `make test` installs what is missing, builds and runs every test;
# `make bench` builds the benchmarks in release mode and runs them against peer programs;
# `make run` installs what is missing, builds the program and starts it.
# `make fuzz` builds the libFuzzer targets with clang in their own folder; `make fuzz-run`
# runs each of them for FUZZ_SECONDS, two at a time.
SHELL := /bin/bash
BUILD_DIR ?= build
BENCH_DIR ?= build-bench
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 600
ASAN_DIR ?= build-asan
JOBS ?= $(shell nproc)
# Most window checks and network tests spend their time waiting on a server, a window or
# a timer, so ctest runs two more tests at once than there are build jobs.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) + 2 )))

export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
export CCACHE_SLOPPINESS := pch_defines,time_macros,include_file_mtime,include_file_ctime

.PHONY: deps configure build test bench run clean fuzz fuzz-run asan-window-tests

deps:
	./scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQB_BUILD_TESTS=ON -DQB_FUZZ_DIR=$(abspath $(FUZZ_DIR))

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# ctest runs under scripts/run-test-suite, which gives the run its own temporary folder
# and fails when a test left a process running or a file in that folder.
test: build fuzz
	./scripts/run-test-suite $(BUILD_DIR) -j $(TEST_JOBS) --timeout 600

run: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target quillbarrow
	./$(BUILD_DIR)/src/app/quillbarrow

bench:
	./scripts/install-deps --bench
	cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQB_BUILD_TESTS=OFF -DQB_BUILD_BENCH=ON
	cmake --build $(BENCH_DIR) -j $(JOBS)
	./bench/run-all $(BENCH_DIR)

fuzz: deps
	cmake -S fuzz -B $(FUZZ_DIR) -G Ninja -DCMAKE_CXX_COMPILER=clang++
	cmake --build $(FUZZ_DIR) -j $(JOBS)

fuzz-run: fuzz
	./fuzz/run $(FUZZ_DIR) $(FUZZ_SECONDS) 2

# The window tests (main window, its operations, dialogs and panels) built with
# AddressSanitizer; any report of it fails the run. Not part of `make test`: a
# developer runs it after changing how windows, their work and their dialogs end.
asan-window-tests: deps
	cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQB_BUILD_TESTS=ON -DQB_SANITIZE=address
	cmake --build $(ASAN_DIR) -j $(JOBS) --target qb_app_tests qb_silent_file_manager
	cd $(ASAN_DIR) && QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8 \
		ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:halt_on_error=1 \
		./tests/qb_app_tests --gtest_filter='*Window*:UiThreadStall*:OperationHost*:TaskScope*:*OwnedCallback*'

clean:
	rm -rf $(BUILD_DIR) $(BENCH_DIR) $(FUZZ_DIR) $(ASAN_DIR)
