# The two everyday commands: `make test` runs every test, `make demo` renders
# the demo. Both install what they need first.
SHELL := /bin/bash
NPROC := $(shell nproc)
export CMAKE_BUILD_PARALLEL_LEVEL ?= $(NPROC)
export CTEST_PARALLEL_LEVEL ?= $(NPROC)

PRESETS := native windows asan tsan

.PHONY: setup test demo bench $(addprefix build-,$(PRESETS)) $(addprefix test-,$(PRESETS))

setup:
	@scripts/setup.sh

build-%: setup
	cmake --preset $* >/dev/null
	cmake --build --preset $*

test-%: build-%
	ctest --preset $*

# Native first: the Windows parity test compares against the native build.
test: test-native test-windows test-asan test-tsan

demo: build-native build-windows
	tools/demo.sh

# Speed of processReplacing beside a straightforward version and a copy floor.
bench: build-native
	build/native/bench/process_bench
