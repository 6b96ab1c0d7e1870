# Front door of the build. `make run` and `make test` install what is missing first.
BUILD   ?= build
JOBS    ?= $(shell nproc)
CMAKE   ?= cmake
WIN     := $(BUILD)/windows
WIN32B  := $(BUILD)/windows-i686
NATIVE  := $(BUILD)/native
ASAN    := $(BUILD)/asan
TSAN    := $(BUILD)/tsan

.PHONY: all build run test deps-run deps-test windows windows-i686 native asan tsan bench fuzz clean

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
	cd $(NATIVE) && ctest --output-on-failure -L e2e

bench: native
	@for b in $(NATIVE)/tests/*_bench; do [ -x "$$b" ] && "$$b"; done; true

clean:
	rm -rf $(BUILD)
