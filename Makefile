# Thin wrapper over CMake; `make test` is what CI runs.
JOBS ?= $(shell nproc)

.PHONY: test build run deps clean fuzz tsan format-check

deps:
	bash scripts/deps

# The test build: sanitized, warnings as errors, and made for a short CI run on two cores:
# precompiled headers (cmake/TavixPch.cmake), line tables only as debug information (-g1: the
# sanitizers' reports keep their files and lines, and compiling takes a fifth less) and the gold
# linker (twice as fast as the default one on these binaries).
TEST_CMAKE_ARGS = -DCMAKE_BUILD_TYPE=Debug -DTAVIX_SANITIZE=ON -DTAVIX_WERROR=ON -DTAVIX_PCH=ON \
	-DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=gold

# The format check runs first: it takes seconds, and CI then fails before a long build.
test: format-check
	cmake -S . -B build/test -G Ninja $(TEST_CMAKE_ARGS)
	cmake --build build/test -j $(JOBS)
	cd build/test && ctest --output-on-failure -j $(JOBS)
	$(MAKE) fuzz

format-check:
	bash scripts/check-format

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

# libFuzzer targets: built with clang 16 into build/fuzz, each run for a bounded number of inputs,
# $(JOBS) at a time.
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
	bash fuzz/run.sh build/fuzz $(FUZZ_RUNS) $(FUZZ_SECONDS) $(JOBS)


# ThreadSanitizer build of every test binary that starts threads (all but the wire-format and
# media-primitive modules, whose tests run on one thread), each binary run whole, several at a
# time, the Qt ones on the offscreen platform; a binary with a race (or a failing test) fails the
# target and prints its log. Not part of `make test` or CI: measured on an 8-core machine busy
# with other builds, the build from scratch took 49 minutes at -j 6 (no compiled object is
# shared with the other builds) and the run 10 minutes, more than CI's time allows.
TSAN_TARGETS = tavix_base_test tavix_clilog_test tavix_cliauth_test tavix_cliconfig_test \
	tavix_serverapi_test tavix_udpreg_test tavix_rtsp_test tavix_rtpbuffer_test \
	tavix_rtpnack_test tavix_relaysession_test tavix_proxyrun_test tavix_clientrun_test \
	tavix_sensormesh_test tavix_sensormesh_ble_test tavix_sensoroutbox_test \
	tavix_simulator_test tavix_videofeed_test tavix_appcore_test tavix_app_test \
	tavix_test_relay_test tavix_rtsp_e2e_test tavix_video_e2e_test tavix_sim_drone_proxy_test \
	tavix_sim_e2e_test tavix_gui_account_e2e_test
TSAN_CMAKE_ARGS ?=
# Qt and the other system libraries are not built with ThreadSanitizer: their own locks are
# invisible to it, so their allocations freed on another thread look like races. Memory
# accesses made inside them are left out; their thread and lock calls still count.
TSAN_IGNORE = ignore_noninstrumented_modules=1
# Binaries run at once: each runs many threads several times slower than usual, and the tests'
# short time-outs need the machine not to be swamped by the run itself.
TSAN_RUN_JOBS ?= 4

tsan:
	cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug $(TSAN_CMAKE_ARGS) \
		-DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
		-DCMAKE_C_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
		-DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread"
	cmake --build build/tsan -j $(JOBS) --target $(TSAN_TARGETS)
	cd build/tsan && find . -type f -perm -u+x \( $(foreach t,$(TSAN_TARGETS),-name $(t) -o) -false \) \
		| QT_QPA_PLATFORM=offscreen \
		  TSAN_OPTIONS="suppressions=$(CURDIR)/tests/tsan.supp second_deadlock_stack=1 $(TSAN_IGNORE)" \
		  xargs -P $(TSAN_RUN_JOBS) -I{} sh -c '{} --gtest_brief=1 > {}.tsan.log 2>&1 || { cat {}.tsan.log; exit 1; }'
