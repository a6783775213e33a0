# The two set-up commands: `make run` starts Tarn, `make test` runs the tests.
JOBS ?= $(shell nproc)
GEN := -G Ninja
LAUNCHER := $(shell command -v ccache >/dev/null 2>&1 && echo -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
# Paths inside the clone are hashed relative to it, so a fresh clone of the
# same tree elsewhere (CI's) reuses what an earlier build put in the cache.
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= 1
# The sanitizer test tree builds with clang: it compiles it in under 60 % of
# gcc's time on CI's two cores (the release build stays with the default).
TEST_CONFIG := -DCMAKE_BUILD_TYPE=Debug -DTARN_SANITIZE=ON -DTARN_WERROR=ON -DTARN_BUILD_TESTS=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ $(LAUNCHER)

# `make install` puts Tarn into the user's own prefix (PREFIX, ~/.local by
# default) and makes it the desktop's handler of tarn:// links.
PREFIX ?= $(HOME)/.local

.PHONY: deps run build install test layering lint tsan bench fuzz check-full clean

deps:
	@scripts/install-deps.sh

build: deps
	cmake -S . -B build/release $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARN_BUILD_TESTS=OFF $(LAUNCHER)
	cmake --build build/release -j $(JOBS)

run: build
	build/release/app/tarn

# The link handler is claimed only when desktops can find the entry. A staged
# install (DESTDIR=…, for a package) touches nothing outside DESTDIR.
install: build
	DESTDIR="$(DESTDIR)" cmake --install build/release --prefix "$(PREFIX)"
	@if [ -n "$(DESTDIR)" ]; then echo "Instalováno do $(DESTDIR)$(PREFIX); odkazy tarn:// si nastaví až cílový systém."; exit 0; fi; \
	apps=$$(realpath -m "$(PREFIX)/share"); found=; \
	for d in "$${XDG_DATA_HOME:-$$HOME/.local/share}" $$(echo "$${XDG_DATA_DIRS:-/usr/local/share:/usr/share}" | tr ':' ' '); do \
	  [ "$$(realpath -m "$$d")" = "$$apps" ] && found=1; \
	done; \
	if [ -z "$$found" ]; then \
	  echo "$(PREFIX)/share není v XDG_DATA_HOME ani XDG_DATA_DIRS: odkazy tarn:// Tarn neotevřou (viz README)."; \
	elif command -v xdg-mime >/dev/null 2>&1; then \
	  xdg-mime default tarn.desktop x-scheme-handler/tarn; \
	fi

# CI runs this: layering, a -Werror build with ASan/UBSan, clang-tidy on the
# changed files, the tests, ThreadSanitizer on the threaded libraries, fuzzing
# (FUZZ_SECONDS each; `make fuzz` runs them longer). Each stage prints its time
# (and adds it to STAGE_LOG when set: scripts/time-ci.sh).
test: deps
	$(call stage,layering,scripts/check-layering.py)
	$(call stage,configure,cmake -S . -B build/test $(GEN) $(TEST_CONFIG))
	$(call stage,build,cmake --build build/test -j $(JOBS))
	$(call stage,lint,JOBS=$(JOBS) scripts/lint.sh build/test)
	$(call stage,sshd-user,scripts/sshd-test-user.sh)
	$(call stage,ctest,cd build/test && QT_QPA_PLATFORM=offscreen ctest -j $(JOBS) --output-on-failure --timeout 600)
	$(call stage,tsan,JOBS=$(JOBS) scripts/run-tsan.sh build/tsan)
	$(call stage,fuzz,JOBS=$(JOBS) FUZZ_SECONDS=$${FUZZ_SECONDS:-10} scripts/run-fuzz.sh build/fuzz)

# $(call stage,NAME,COMMAND): runs the command and prints "stage NAME 123 s"
# with the load average at its end.
define stage
@echo '$(2)'; start=$$(date +%s); ( $(2) ); rc=$$?; \
  echo "stage $(1) $$(( $$(date +%s) - start )) s, load $$(cut -d' ' -f1 /proc/loadavg)$$( [ $$rc = 0 ] || echo ', failed')" \
  | tee -a "$${STAGE_LOG:-/dev/null}"; exit $$rc
endef

# Includes and links that point the wrong way between libraries.
layering:
	scripts/check-layering.py

# clang-tidy on the files changed since main (LINT_ALL=1: every file).
lint:
	cmake -S . -B build/test $(GEN) $(TEST_CONFIG) >/dev/null
	JOBS=$(JOBS) scripts/lint.sh build/test

tsan: deps
	JOBS=$(JOBS) scripts/run-tsan.sh build/tsan

fuzz: deps
	JOBS=$(JOBS) FUZZ_SECONDS=$${FUZZ_SECONDS:-60} scripts/run-fuzz.sh build/fuzz

# The exhaustive walks the sanitizer build only samples, in an optimised build.
check-full: deps
	cmake -S . -B build/full $(GEN) -DCMAKE_BUILD_TYPE=Release -DTARN_BUILD_TESTS=ON $(LAUNCHER)
	cmake --build build/full -j $(JOBS) --target tarn_camera_timecode_tests
	TARN_CHECK_FULL=1 build/full/camera/timecode/tarn_camera_timecode_tests --gtest_filter='SmpteTimecode.*'

bench: deps
	cmake -S . -B build/bench $(GEN) -DCMAKE_BUILD_TYPE=Release -DTARN_BUILD_TESTS=OFF -DTARN_BUILD_BENCH=ON $(LAUNCHER)
	cmake --build build/bench -j $(JOBS)
	scripts/run-benchmarks.sh build/bench

clean:
	rm -rf build
