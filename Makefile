# The two set-up commands: `make run` and `make test`. Both install what is missing first.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
# CI runs no benchmark, so its build compiles none: their 13 programs were 217 CPU-s of a
# clean build, two minutes of its wall time on two cores.
# It only runs the suites, so the libraries compile like the tests (see QARVO_LIBRARIES_LIKE_TESTS).
ifeq ($(CI),true)
CMAKE_FLAGS ?= -DQARVO_BENCH=OFF -DQARVO_LIBRARIES_LIKE_TESTS=ON
else
CMAKE_FLAGS ?=
endif

.PHONY: all deps configure build run test install check-format format tidy bench clean

all: build

deps:
	./scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	./scripts/run-app $(BUILD_DIR)

# The layout check runs after the suites, whatever they report, and fails the target too.
test: build
	status=0; ./scripts/run-tests $(BUILD_DIR) || status=$$?; ./scripts/check-format || status=1; exit $$status

# The executable, its launcher, icons and AppStream record under PREFIX (/usr/local unless
# told; DESTDIR stages them elsewhere, as a package build does).
PREFIX ?= /usr/local
install: build
	cmake --install $(BUILD_DIR) --prefix $(PREFIX)

check-format:
	./scripts/check-format

format:
	./scripts/format

# Slow (minutes on two cores), so not part of `test`.
tidy: build
	./scripts/tidy $(BUILD_DIR)

bench: build
	./scripts/run-benches $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR)
