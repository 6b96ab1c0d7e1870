# Front door of the build. `make run` and `make test` install what is missing first.
BUILD   ?= build
JOBS    ?= $(shell nproc)
CMAKE   ?= cmake
WIN     := $(BUILD)/windows
WIN32B  := $(BUILD)/windows-i686
NATIVE  := $(BUILD)/native
ASAN    := $(BUILD)/asan
TSAN    := $(BUILD)/tsan
TSANC   := $(BUILD)/tsan-clang
FUZZ    := $(BUILD)/fuzz
SECONDS ?= 600
# TESTS=OFF builds only the programs (no GoogleTest needed); WERROR=ON makes
# warnings errors, as `make test` and CI do.
TESTS   ?= ON
WERROR  ?= OFF
OPTIONS  = -DORVALIS_TESTS=$(TESTS) -DORVALIS_WERROR=$(WERROR)

.PHONY: all build run test deps-run deps-test deps-bench windows windows-i686 native asan tsan tsan-clang bench fuzz fuzz-build clean install

all: build

deps-run:
	@tools/install-deps.sh run
deps-test:
	@tools/install-deps.sh test
deps-bench:
	@tools/install-deps.sh bench

windows:
	$(CMAKE) -S . -B $(WIN) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake $(OPTIONS) >/dev/null
	$(CMAKE) --build $(WIN) -j $(JOBS)

windows-i686:
	$(CMAKE) -S . -B $(WIN32B) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake $(OPTIONS) >/dev/null
	$(CMAKE) --build $(WIN32B) -j $(JOBS)

native:
	$(CMAKE) -S . -B $(NATIVE) -DTRAINER_BUILD=$(abspath $(WIN)) $(OPTIONS) >/dev/null
	$(CMAKE) --build $(NATIVE) -j $(JOBS)

asan:
	$(CMAKE) -S . -B $(ASAN) -DORVALIS_SANITIZE=address,undefined $(OPTIONS) >/dev/null
	$(CMAKE) --build $(ASAN) -j $(JOBS)

tsan:
	$(CMAKE) -S . -B $(TSAN) -DORVALIS_SANITIZE=thread $(OPTIONS) >/dev/null
	$(CMAKE) --build $(TSAN) -j $(JOBS)

# The same stress tests under clang's thread sanitizer, which instruments
# stores that GCC's build compiles into forms it does not see.
tsan-clang:
	$(CMAKE) -S . -B $(TSANC) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DORVALIS_SANITIZE=thread $(OPTIONS) >/dev/null
	$(CMAKE) --build $(TSANC) -j $(JOBS)

build: deps-run
	$(MAKE) windows native TESTS=OFF

run: build
	@tools/run-trainer.sh $(WIN)/orvalis-trainer.exe $(BUILD)

test: deps-test
	$(MAKE) windows windows-i686 native asan tsan tsan-clang TESTS=ON WERROR=ON
	cd $(NATIVE) && ctest --output-on-failure -j $(JOBS) -LE e2e
	$(MAKE) dist TESTS=ON WERROR=ON
	TRAINER_BUILD=$(abspath $(WIN)) TRAINER_BUILD_I686=$(abspath $(WIN32B)) NATIVE_BUILD=$(abspath $(NATIVE)) \
	  DIST=$(abspath $(DIST)) python3 tests/dist/test_dist.py
	$(MAKE) reproducible
	cd $(ASAN) && ctest --output-on-failure -j $(JOBS) -L native
	cd $(TSAN) && ctest --output-on-failure -j $(JOBS) -L native
	cd $(TSANC) && ctest --output-on-failure -j $(JOBS) -L native
	$(MAKE) fuzz-build WERROR=ON
	@tests/fuzz/fuzz.sh $(FUZZ) check 12
	cd $(NATIVE) && ctest --output-on-failure -L e2e

# Figures only: the engine's own benchmarks, then the side-by-side speed
# against xmp at every instruction-set level (BENCH_FLAGS=--callgrind adds
# instruction counts).
bench: deps-bench
	$(MAKE) native
	@for b in $(NATIVE)/tests/*_bench; do [ -x "$$b" ] && "$$b"; done; true
	@python3 tests/bench/speed.py $(NATIVE) 120 $(BENCH_FLAGS)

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
	$(CMAKE) --build $(FUZZ) -j $(JOBS) --target loader_fuzz player_fuzz fuzz_seeds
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
dist: windows windows-i686
	$(CMAKE) -S . -B $(NATIVE) -DTRAINER_BUILD=$(abspath $(WIN)) $(OPTIONS) >/dev/null
	$(CMAKE) --build $(NATIVE) -j $(JOBS) --target tune
	SOURCE_DATE_EPOCH=$$(git log -1 --format=%ct 2>/dev/null) python3 tools/mkdist.py $(WIN) $(WIN32B) $(DIST) \
	  $(NATIVE)/orvalis-trainer-tune.xm

# Builds the shipped programs and the archive twice, in two fresh folders, and compares the bytes.
reproducible:
	JOBS=$(JOBS) tests/dist/reproducible.sh
