# Thin wrapper over CMake; `make test` is what CI runs.
JOBS ?= $(shell nproc)

.PHONY: test build run deps clean fuzz

deps:
	bash scripts/deps

test:
	cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAVIX_SANITIZE=ON -DTAVIX_WERROR=ON
	cmake --build build/test -j $(JOBS)
	cd build/test && ctest --output-on-failure -j $(JOBS)
	$(MAKE) fuzz

build:
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build build/release -j $(JOBS)

# Builds the desktop program (Release) and starts it.
run:
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build build/release --target tavix-gui -j $(JOBS)
	build/release/src/app/tavix-gui

clean:
	rm -rf build

# libFuzzer targets: built with clang 16 into build/fuzz, each run for a bounded number of inputs.
# clang 16 is the first with the conditionally trivial destructors libstdc++ 12's std::expected
# needs; the -D__cpp_concepts override makes that header visible to it.
FUZZ_RUNS ?= 20000
FUZZ_SECONDS ?= 20
FUZZ_CXXFLAGS = -Wno-macro-redefined -D__cpp_concepts=202002L \
	-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer

fuzz:
	cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAVIX_FUZZ=ON \
		-DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_CXX_FLAGS="$(FUZZ_CXXFLAGS)"
	cmake --build build/fuzz --target tavix_fuzzers -j $(JOBS)
	bash fuzz/run.sh build/fuzz $(FUZZ_RUNS) $(FUZZ_SECONDS)
