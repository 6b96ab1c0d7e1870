# Front door of the build. `make run` and `make test` install what is missing first.
BUILD   ?= build
JOBS    ?= $(shell nproc)
CMAKE   ?= cmake
SECONDS ?= 600
# The build folders of the tests (`make test`, `make check`, `make windows`, ...)
# have the tests on and warnings as errors, as CI does. TESTS=OFF builds only
# the programs (no GoogleTest needed), WERROR=OFF only shows the warnings; each
# such configuration has folders of its own, so that switching between
# `make run`, `make check` and `make test` rebuilds nothing.
TESTS   ?= ON
WERROR  ?= ON
ifeq ($(TESTS),OFF)
TREES   := $(BUILD)/programs$(if $(filter ON,$(WERROR)),-werror)
else
TREES   := $(BUILD)$(if $(filter ON,$(WERROR)),,/no-werror)
endif
OPTIONS  = -DORVALIS_TESTS=$(TESTS) -DORVALIS_WERROR=$(WERROR)
WIN     := $(TREES)/windows
WIN32B  := $(TREES)/windows-i686
NATIVE  := $(TREES)/native
ASAN    := $(TREES)/asan
TSAN    := $(TREES)/tsan
TSANC   := $(TREES)/tsan-clang
FUZZ    := $(TREES)/fuzz
# The folders of `make build` and `make run`.
PROGRAMS := $(BUILD)/programs
# Inside a parallel make (`make test`) the builds share its job slots; alone each takes JOBS.
BUILD_J  = $(if $(findstring jobserver,$(MAKEFLAGS)),,-j $(JOBS))
# End-to-end suites at once: they mostly wait for Wine, the display and the
# real-time audio, so more of them than cores run well.
E2E_JOBS ?= $(shell n=$$(nproc); [ $$n -lt 4 ] && n=4; echo $$n)
# Prints the time a stage of `make test` took: $(call stage,NAME,COMMAND);
# with STAGES=1 (as `make test` sets) the builds print theirs too. Every stage
# but the end-to-end one runs at a lower priority (NICE): the end-to-end cases
# need little processor time but need it at once (a key held for 80 ms, a
# sound buffer to refill), and the builds and unit tests take the rest.
NICE ?= nice -n 10
stage = tools/stage.sh $(1) $(NICE) sh -c '$(2)'
BUILD_TIMER = $(if $(filter 1,$(STAGES)),tools/stage.sh build-$@ $(NICE))

.PHONY: all build run test check lint deps-run deps-test deps-bench windows windows-i686 native asan tsan tsan-clang \
        bench fuzz fuzz-build clean install test-stages test-unit test-dist test-sanitizers test-asan test-tsan \
        test-tsan-clang test-fuzz test-e2e test-run test-reproducible test-lint

all: build

deps-run:
	@tools/install-deps.sh run
deps-test:
	@tools/install-deps.sh test
deps-bench:
	@tools/install-deps.sh bench

windows:
	$(CMAKE) -S . -B $(WIN) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake $(OPTIONS) >/dev/null
	+$(BUILD_TIMER) $(CMAKE) --build $(WIN) $(BUILD_J)

windows-i686:
	$(CMAKE) -S . -B $(WIN32B) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake $(OPTIONS) >/dev/null
	+$(BUILD_TIMER) $(CMAKE) --build $(WIN32B) $(BUILD_J)

# The unit tests' lists are written once here (ctest -N), so that ctest runs
# at once in this tree (`make test`'s unit and end-to-end stages) only read them.
native:
	$(CMAKE) -S . -B $(NATIVE) -DTRAINER_BUILD=$(abspath $(WIN)) $(OPTIONS) >/dev/null
	+$(BUILD_TIMER) $(CMAKE) --build $(NATIVE) $(BUILD_J)
	cd $(NATIVE) && ctest -N >/dev/null

# -O1 as the sanitizers' documentation advises, and no variable tracking: GCC's
# tracking of the large test functions under the sanitizers took most of the
# tree's build (effects_test.cpp alone 56 s at -O2, 14 s so). Line numbers in
# the reports stay.
ASAN_FLAGS = -O1 -g -fno-var-tracking
asan:
	$(CMAKE) -S . -B $(ASAN) -DORVALIS_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=Sanitize \
	  "-DCMAKE_CXX_FLAGS=$(ASAN_FLAGS)" "-DCMAKE_C_FLAGS=$(ASAN_FLAGS)" $(OPTIONS) >/dev/null
	+$(BUILD_TIMER) $(CMAKE) --build $(ASAN) $(BUILD_J)

tsan:
	$(CMAKE) -S . -B $(TSAN) -DORVALIS_SANITIZE=thread $(OPTIONS) >/dev/null
	+$(BUILD_TIMER) $(CMAKE) --build $(TSAN) $(BUILD_J)

# The same stress tests under clang's thread sanitizer, which instruments
# stores that GCC's build compiles into forms it does not see.
tsan-clang:
	$(CMAKE) -S . -B $(TSANC) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DORVALIS_SANITIZE=thread $(OPTIONS) >/dev/null
	+$(BUILD_TIMER) $(CMAKE) --build $(TSANC) $(BUILD_J)

build: deps-run
	+$(MAKE) windows native TESTS=OFF WERROR=OFF

# The trainer needs only its Windows build (and the session helper built with it).
run: deps-run
	+$(MAKE) windows TESTS=OFF WERROR=OFF
	@tools/run-trainer.sh $(PROGRAMS)/windows/orvalis-trainer.exe $(BUILD)

# The inner loop after an edit: the native tree, its unit tests once each, the
# linters. `make test` adds the engine's tests at each capped mixer level and
# the concurrency stress tests (`ctest -L stress`), which mostly wait. Several
# tests a core: the player's tests wait for their device in real time.
check: native
	cd $(NATIVE) && ctest -j $$(( $(JOBS) * 4 )) -L native -LE "levels|stress" --output-on-failure --no-tests=error
	+$(MAKE) --no-print-directory lint

# Shell scripts, Python and C++, each with checks that catch real faults (tools/lint.sh).
lint:
	@tools/lint.sh $(JOBS) $(BUILD)/lint

# Everything, in parallel where the stages are independent: the builds share
# JOBS job slots (one more, which the end-to-end stage holds while it mostly
# waits), the end-to-end cases run E2E_JOBS at once beside them. The
# end-to-end stage comes first: its builds start first, and it takes longest.
test: deps-test
	@tools/stage.sh total $(MAKE) --no-print-directory -j $$(( $(JOBS) + 1 )) -Otarget test-stages STAGES=1

test-stages: test-e2e test-unit test-asan test-tsan test-tsan-clang test-fuzz test-dist test-reproducible test-run \
             test-lint

test-unit: native
	@$(call stage,unit,cd $(NATIVE) && ctest --output-on-failure -j $(JOBS) -LE e2e --no-tests=error)

test-dist: dist native
	@$(call stage,dist,TRAINER_BUILD=$(abspath $(WIN)) TRAINER_BUILD_I686=$(abspath $(WIN32B)) \
	  NATIVE_BUILD=$(abspath $(NATIVE)) DIST=$(abspath $(DIST)) python3 tests/dist/test_dist.py)

test-reproducible:
	@$(call stage,reproducible,JOBS=$(JOBS) tests/dist/reproducible.sh)

test-asan: asan
	@$(call stage,asan,cd $(ASAN) && ctest --output-on-failure -j $(JOBS) -L native)
test-tsan: tsan
	@$(call stage,tsan,cd $(TSAN) && ctest --output-on-failure -j $(JOBS) -L native)
test-tsan-clang: tsan-clang
	@$(call stage,tsan-clang,cd $(TSANC) && ctest --output-on-failure -j $(JOBS) -L native)

test-fuzz: fuzz-build
	@$(call stage,fuzz,tests/fuzz/fuzz.sh $(FUZZ) check 12)

test-e2e: windows windows-i686 native
	@tools/stage.sh e2e sh -c 'cd $(NATIVE) && ctest --output-on-failure -j $(E2E_JOBS) -L e2e --no-tests=error'

test-lint:
	@$(call stage,lint,tools/lint.sh $(JOBS) $(BUILD)/lint)

# The README's first command from a clean copy of the working tree (what CI
# checks out): `make run` builds and runs with no test build beside it.
test-run:
	@$(call stage,run,python3 tests/e2e/check_make_run.py $(abspath $(BUILD))/make-run)

# Figures only: the engine's own benchmarks, then the side-by-side speed
# against xmp at every instruction-set level (BENCH_FLAGS=--callgrind adds
# instruction counts).
bench: deps-bench
	$(MAKE) native
	@for b in $(NATIVE)/tests/*_bench; do [ -x "$$b" ] && "$$b"; done; true
	@python3 tests/bench/speed.py $(NATIVE) 120 $(BENCH_FLAGS)
	@python3 tests/bench/around_kernel.py $(NATIVE) $(BUILD)/around-kernel

# The libFuzzer targets (clang, address and undefined-behaviour sanitizers):
# loader_fuzz loads and renders any bytes, player_fuzz plays them under a
# script of the player's controls. Seed corpora: generated modules, the
# project's own module and the fixtures. `make fuzz` runs both on all cores
# (FUZZ_WORKERS processes in all) for SECONDS and prints executions,
# coverage and findings; reproducers worth keeping go to tests/fuzz/regressions/.
FUZZ_WORKERS ?= $(shell nproc)
fuzz-build:
	$(CMAKE) -S . -B $(FUZZ) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DORVALIS_FUZZ=ON $(OPTIONS) \
	  -DORVALIS_SANITIZE=address,undefined \
	  "-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link -fsanitize-coverage-ignorelist=$(abspath tests/fuzz/coverage-ignore.txt)" >/dev/null
	+$(BUILD_TIMER) $(CMAKE) --build $(FUZZ) $(BUILD_J) --target loader_fuzz player_fuzz fuzz_seeds
	rm -rf $(FUZZ)/seeds && mkdir -p $(FUZZ)/seeds/loader $(FUZZ)/seeds/player
	$(FUZZ)/tests/fuzz/fuzz_seeds $(FUZZ)/seeds/loader $(FUZZ)/seeds/player resources/music.xm \
	  $(wildcard tests/fixtures/*.xm)

fuzz: fuzz-build
	tests/fuzz/fuzz.sh $(FUZZ) campaign $(SECONDS) $(FUZZ_WORKERS)

# The engine for other programs: library, headers, pkg-config file and CMake
# package under PREFIX (see the README's "Using the engine in your program").
PREFIX ?= /usr/local
install:
	$(MAKE) native
	$(CMAKE) --install $(NATIVE) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD)

# The release archive, dated by the last commit so that one commit gives one archive.
DIST ?= dist
.PHONY: dist reproducible
# The trainer's tune goes in as a standard XM file, exported by the native xmrender.
# The tune's export comes from a native tree of its own: building it in the
# test tree would race that tree's own build when `make test` runs both.
DIST_TOOLS := $(BUILD)/dist-tools
dist: windows windows-i686
	$(CMAKE) -S . -B $(DIST_TOOLS) -DORVALIS_TESTS=OFF -DORVALIS_WERROR=$(WERROR) >/dev/null
	$(CMAKE) --build $(DIST_TOOLS) $(BUILD_J) --target tune
	SOURCE_DATE_EPOCH=$$(git log -1 --format=%ct 2>/dev/null) python3 tools/mkdist.py $(WIN) $(WIN32B) $(DIST) \
	  $(DIST_TOOLS)/orvalis-trainer-tune.xm

# Builds the shipped programs and the archive twice, in two fresh folders, and compares the bytes.
reproducible:
	JOBS=$(JOBS) tests/dist/reproducible.sh
