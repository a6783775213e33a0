# The two set-up commands: `make run` starts Tarn, `make test` runs the tests.
JOBS ?= $(shell nproc)
GEN := -G Ninja
LAUNCHER := $(shell command -v ccache >/dev/null 2>&1 && echo -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)

.PHONY: deps run build test bench fuzz clean

deps:
	@scripts/install-deps.sh

build: deps
	cmake -S . -B build/release $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARN_BUILD_TESTS=OFF $(LAUNCHER)
	cmake --build build/release -j $(JOBS)

run: build
	build/release/app/tarn

test: deps
	cmake -S . -B build/test $(GEN) -DCMAKE_BUILD_TYPE=Debug -DTARN_SANITIZE=ON -DTARN_BUILD_TESTS=ON $(LAUNCHER)
	cmake --build build/test -j $(JOBS)
	cd build/test && QT_QPA_PLATFORM=offscreen ctest -j $(JOBS) --output-on-failure --timeout 600
	FUZZ_SECONDS=$${FUZZ_SECONDS:-25} scripts/run-fuzz.sh build/fuzz

fuzz: deps
	scripts/run-fuzz.sh build/fuzz

bench: deps
	cmake -S . -B build/bench $(GEN) -DCMAKE_BUILD_TYPE=Release -DTARN_BUILD_TESTS=OFF -DTARN_BUILD_BENCH=ON $(LAUNCHER)
	cmake --build build/bench -j $(JOBS)
	scripts/run-benchmarks.sh build/bench

clean:
	rm -rf build
