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
	# The client library links into no fuzzer; it is built here so clang checks its lock annotations.
	cmake --build build/fuzz --target tavix_fuzzers tavix_clientrun -j $(JOBS)
	bash fuzz/run.sh build/fuzz $(FUZZ_RUNS) $(FUZZ_SECONDS)


# ThreadSanitizer build of the endpoint tests (proxy, client, the test relay and the end-to-end
# runs), each binary run whole, several at a time; a binary with a race (or a failing test) fails
# the target and prints its log. Not part of `make test` or CI: the extra build takes longer than
# CI's time allows.
TSAN_TARGETS = tavix_proxyrun_test tavix_clientrun_test tavix_test_relay_test \
	tavix_rtsp_e2e_test tavix_video_e2e_test
TSAN_CMAKE_ARGS ?=

tsan:
	cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug $(TSAN_CMAKE_ARGS) \
		-DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
		-DCMAKE_C_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
		-DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread"
	cmake --build build/tsan -j $(JOBS) --target $(TSAN_TARGETS)
	cd build/tsan && find . -type f -perm -u+x \( $(foreach t,$(TSAN_TARGETS),-name $(t) -o) -false \) \
		| TSAN_OPTIONS="suppressions=$(CURDIR)/tests/tsan.supp second_deadlock_stack=1" \
		  xargs -P $(JOBS) -I{} sh -c '{} --gtest_brief=1 > {}.tsan.log 2>&1 || { cat {}.tsan.log; exit 1; }'
