# Front door of the build. `make run` and `make test` install what is missing first.
BUILD   ?= build
JOBS    ?= $(shell nproc)
CMAKE   ?= cmake
WIN     := $(BUILD)/windows
WIN32B  := $(BUILD)/windows-i686
NATIVE  := $(BUILD)/native
ASAN    := $(BUILD)/asan
TSAN    := $(BUILD)/tsan
FUZZ    := $(BUILD)/fuzz
SECONDS ?= 600

.PHONY: all build run test deps-run deps-test windows windows-i686 native asan tsan bench fuzz fuzz-build clean

all: build

deps-run:
	@tools/install-deps.sh run
deps-test:
	@tools/install-deps.sh test

windows:
	$(CMAKE) -S . -B $(WIN) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake >/dev/null
	$(CMAKE) --build $(WIN) -j $(JOBS)

windows-i686:
	$(CMAKE) -S . -B $(WIN32B) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake >/dev/null
	$(CMAKE) --build $(WIN32B) -j $(JOBS)

native:
	$(CMAKE) -S . -B $(NATIVE) -DTRAINER_BUILD=$(abspath $(WIN)) >/dev/null
	$(CMAKE) --build $(NATIVE) -j $(JOBS)

asan:
	$(CMAKE) -S . -B $(ASAN) -DORVALIS_SANITIZE=address,undefined >/dev/null
	$(CMAKE) --build $(ASAN) -j $(JOBS)

tsan:
	$(CMAKE) -S . -B $(TSAN) -DORVALIS_SANITIZE=thread >/dev/null
	$(CMAKE) --build $(TSAN) -j $(JOBS)

build: deps-run
	$(MAKE) windows native

run: build
	@tools/run-trainer.sh $(WIN)/orvalis-trainer.exe $(BUILD)

test: deps-test
	$(MAKE) windows windows-i686 native asan tsan
	cd $(NATIVE) && ctest --output-on-failure -j $(JOBS) -LE e2e
	cd $(ASAN) && ctest --output-on-failure -j $(JOBS) -L native
	cd $(TSAN) && ctest --output-on-failure -j $(JOBS) -L native
	$(MAKE) fuzz-build
	@tests/fuzz/fuzz.sh $(FUZZ) check 12
	cd $(NATIVE) && ctest --output-on-failure -L e2e

bench: native
	@for b in $(NATIVE)/tests/*_bench; do [ -x "$$b" ] && "$$b"; done; true

# The libFuzzer targets (clang, address and undefined-behaviour sanitizers):
# loader_fuzz loads and renders any bytes, player_fuzz plays them under a
# script of the player's controls. Seed corpora: generated modules, the
# project's own module and the fixtures. `make fuzz` runs both on all cores
# (FUZZ_WORKERS processes in all) for SECONDS and prints executions,
# coverage and findings; reproducers worth keeping go to tests/fuzz/regressions/.
FUZZ_WORKERS ?= $(shell nproc)
fuzz-build:
	$(CMAKE) -S . -B $(FUZZ) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DORVALIS_FUZZ=ON \
	  -DORVALIS_SANITIZE=address,undefined \
	  "-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link -fsanitize-coverage-ignorelist=$(abspath tests/fuzz/coverage-ignore.txt)" >/dev/null
	$(CMAKE) --build $(FUZZ) -j $(JOBS) --target loader_fuzz player_fuzz fuzz_seeds
	rm -rf $(FUZZ)/seeds && mkdir -p $(FUZZ)/seeds/loader $(FUZZ)/seeds/player
	$(FUZZ)/tests/fuzz/fuzz_seeds $(FUZZ)/seeds/loader $(FUZZ)/seeds/player resources/music.xm \
	  $(wildcard tests/fixtures/*.xm)

fuzz: fuzz-build
	tests/fuzz/fuzz.sh $(FUZZ) campaign $(SECONDS) $(FUZZ_WORKERS)

clean:
	rm -rf $(BUILD)
