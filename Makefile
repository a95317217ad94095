# The two commands of the README: `make run` and `make test`. Both install what they need first.
BUILD      ?= build
SAN_BUILD  ?= build-sanitize
JOBS       ?= $(shell nproc)
CMAKE_GEN  := -G Ninja

.PHONY: all setup configure build run test lint test-main test-sanitize bench clean

all: build

setup:
	scripts/setup

configure: setup
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/host/kiv-editor

# The tests run twice: once on the release build, once built with AddressSanitizer and
# UndefinedBehaviorSanitizer in a second build folder. The cheap checks of the files come first.
test: setup lint test-main test-sanitize

# The layout of every C++ file (`scripts/check-format --fix` mends it) and the layering of includes.
lint: setup
	scripts/check-format
	scripts/check-layers

test-main: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 300

test-sanitize: setup
	cmake -S . -B $(SAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DKIV_SANITIZE=ON -DKIV_BENCHMARKS=OFF
	cmake --build $(SAN_BUILD) -j $(JOBS)
	ctest --test-dir $(SAN_BUILD) --output-on-failure -j $(JOBS) --timeout 600

bench: build
	cmake --build $(BUILD) --target run-benchmarks

clean:
	rm -rf $(BUILD) $(SAN_BUILD)

# Fuzzing, never part of `make test`: the readers of fuzz/ under libFuzzer, built with clang in
# their own folder, FUZZ_SECONDS each (`make fuzz FUZZ_SECONDS=600`). What crashes is kept in
# $(FUZZ_BUILD)/fuzz/crashes/.
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 60
# Without UBSan's function check: clang 14 cannot emit its data beside the coverage counters in
# a coroutine ("Cannot represent a difference across sections").
FUZZ_FLAGS   := -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function \
                -fno-sanitize-recover=undefined -fno-omit-frame-pointer

.PHONY: fuzz
fuzz: setup
	cmake -S . -B $(FUZZ_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_CXX_FLAGS="$(FUZZ_FLAGS)" \
	    -DKIV_FUZZ=ON -DKIV_FUZZ_SECONDS=$(FUZZ_SECONDS) -DKIV_BENCHMARKS=OFF -DKIV_WINDOWS_HOST=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target run-fuzzers
