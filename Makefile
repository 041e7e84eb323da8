# Thin wrapper over CMake; `make test` is what CI runs.
JOBS ?= $(shell nproc)

.PHONY: test build deps clean

deps:
	bash scripts/deps

test:
	cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAVIX_SANITIZE=ON -DTAVIX_WERROR=ON
	cmake --build build/test -j $(JOBS)
	cd build/test && ctest --output-on-failure -j $(JOBS)

build:
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build build/release -j $(JOBS)

clean:
	rm -rf build
