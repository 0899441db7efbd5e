# The two commands of the README (demo, check) and the benchmarks. Each installs what is
# missing, configures its CMake tree once (Ninja) and builds incrementally.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
CMAKE_GEN := -G Ninja
FUZZ_SECONDS ?= 15
FUZZ_LONG_SECONDS ?= 1800

.PHONY: all deps build asan tsan fuzz fuzz-long win64 win32 wine-check check demo bench bench-compare clean

all: build

deps:
	@bash scripts/install-deps.sh

build/build.ninja:
	cmake -S . -B build $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug

build: deps build/build.ninja
	cmake --build build -j $(JOBS)

build-asan/build.ninja:
	cmake -S . -B build-asan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=address,undefined

asan: deps build-asan/build.ninja
	cmake --build build-asan -j $(JOBS)

# The thread sanitizer build compiles only the test programs labelled "concurrency".
build-tsan/build.ninja:
	cmake -S . -B build-tsan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=thread

tsan: deps build-tsan/build.ninja
	cmake --build build-tsan -j $(JOBS) --target tsan_tests

build-fuzz/build.ninja:
	CC=clang CXX=clang++ cmake -S . -B build-fuzz $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug \
	  -DFUZZ=ON -DBUILD_TESTING=OFF

fuzz: deps build-fuzz/build.ninja
	@if [ -f fuzz/CMakeLists.txt ]; then \
	  cmake --build build-fuzz -j $(JOBS) --target fuzzers && \
	  FUZZ_SECONDS=$(FUZZ_SECONDS) bash scripts/run-fuzzers.sh build-fuzz/bin; fi

# Each fuzz target for FUZZ_LONG_SECONDS (default half an hour each), e.g.
# `make fuzz-long FUZZ_LONG_SECONDS=7200`, then the saving model with random seeds for as long.
# `make check` keeps the short runs of `make fuzz` and the model's fixed seeds.
fuzz-long:
	$(MAKE) --no-print-directory fuzz FUZZ_SECONDS=$(FUZZ_LONG_SECONDS)
	$(MAKE) --no-print-directory build
	bash scripts/model-long.sh build $(FUZZ_LONG_SECONDS)

# The Windows program, cross-built with mingw-w64 and statically linked. The 64-bit build
# is run under Wine by the checks; the 32-bit build is compiled only (no 32-bit Wine here).
build-win64/build.ninja:
	cmake -S . -B build-win64 $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake

win64: deps build-win64/build.ninja
	cmake --build build-win64 -j $(JOBS)

build-win32/build.ninja:
	cmake -S . -B build-win32 $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake

win32: deps build-win32/build.ninja
	cmake --build build-win32 -j $(JOBS)

wine-check: win64
	bash scripts/wine-tests.sh build-win64

check: build asan tsan win64 win32
	bash scripts/run-checks.sh
	$(MAKE) --no-print-directory fuzz

# The demo builds what it runs and nothing more (no test suite, no benchmark): the handler,
# the library, the corbel tool and the sample programs.
DEMO_TARGETS := ovravelin corbel corbel_tool corbel_shop_example corbel_orders_example \
  corbel_customers_example

demo: deps build/build.ninja
	cmake --build build -j $(JOBS) --target $(DEMO_TARGETS)
	bash scripts/demo.sh

build-release/build.ninja:
	cmake -S . -B build-release $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF

bench: deps build-release/build.ninja
	cmake --build build-release -j $(JOBS)
	bash scripts/run-benchmarks.sh build-release

# The ratios of two commits side by side: make bench-compare OLD=main NEW=. [BENCHES=bench_store]
OLD ?= HEAD
NEW ?= .
bench-compare: deps
	JOBS=$(JOBS) bash scripts/bench-compare.sh $(OLD) $(NEW) $(BENCHES)

clean:
	rm -rf build build-asan build-tsan build-fuzz build-release build-win64 build-win32
