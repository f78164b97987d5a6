# The two everyday commands: `make test` runs every test, `make demo` renders
# the demo. Each installs what it needs first, and only that; `make setup`
# installs everything the developer targets need.
SHELL := /bin/bash
NPROC := $(shell nproc)
export CMAKE_BUILD_PARALLEL_LEVEL ?= $(NPROC)
export CTEST_PARALLEL_LEVEL ?= $(NPROC)

PRESETS := native windows asan tsan
SETUPS := build release develop test

.PHONY: setup test demo build-demo release build-release test-release soak bench bench-windows bench-instructions bench-memory fuzz fuzz-windows tables $(addprefix build-,$(PRESETS)) $(addprefix test-,$(PRESETS)) $(addprefix setup-,$(SETUPS))

# The Debian packages of one command: build (make demo), release (make
# release), develop (the developer trees, make build-native and the like),
# test (what runs the tests, benchmarks and hosts). Each is a quick look at
# what is installed, and asks for root only to install what is missing.
setup: setup-test
$(addprefix setup-,$(SETUPS)): setup-%:
	@scripts/setup.sh $*

# Static pattern rules: make applies no implicit rule to a phony target.
# A tree is configured when it has no cache or CMakePresets.json is newer;
# otherwise cmake --build alone, which configures again itself when a
# CMakeLists.txt has changed.
$(addprefix build-,$(PRESETS)): build-%: setup-develop
	@if [[ ! -f build/$*/CMakeCache.txt || CMakePresets.json -nt build/$*/CMakeCache.txt ]]; then \
		echo "cmake --preset $*"; cmake --preset $* >/dev/null; fi
	cmake --build --preset $*

$(addprefix test-,$(PRESETS)): test-%: build-% setup-test
	ctest --preset $*

# The Windows parity and render tests compare against the native tree, so it
# is built first, also under make -j.
test-windows: build-native

test: test-native test-windows test-asan test-tsan test-release

# The release files in dist/, built in two Release trees of their own
# (build/release-windows, build/release-linux): the same bytes from the same commit.
release: setup-release
	packaging/release.sh dist

# The release trees' tests: the shipped plug-ins through the host, and the
# files in dist/ (the installer under Wine, the archives, a second build).
build-release: release
	cmake --build --preset release-linux
	cmake --build --preset release-windows

# The release trees' tests run under Wine and in hosts: the test packages too.
test-release: setup-test build-release
	ctest --preset release-linux
	ctest --preset release

# The demo's own trees, without tests: both plug-ins, the render tool (whose
# default DLL is build/demo-windows's) and the editor screenshots.
build-demo: setup-build
	cmake --preset demo-native >/dev/null
	cmake --preset demo-windows >/dev/null
	cmake --build --preset demo-native
	cmake --build --preset demo-windows

demo: build-demo
	scripts/demo.sh

# An hour of audio through the DLL under Wine against the model, with real
# clicks on the editor; left out of make test. Prints its figures.
soak: build-windows setup-test
	ctest --preset soak

# Speed of processReplacing and of the LV2 run, beside a straightforward version
# and a copy floor.
bench: build-native
	build/native/bench/process_bench

# The same under Wine: the DLL as a host loads it, and the core linked in on
# each path; in a Wine session of its own, stopped at the end.
bench-windows: build-windows
	bench/windows/run.sh build/windows

# Fuzzes the host interface for FUZZ_SECONDS on a scratch copy of the corpus;
# crashes land in $(FUZZ_BUILD)/fuzz/$(FUZZER)/artifacts. FUZZ_FLAGS go to libFuzzer.
# FUZZER=vst3_fuzzer fuzzes the VST 3 edition instead.
FUZZ_SECONDS ?= 300
FUZZ_BUILD ?= build/asan
FUZZER ?= host_fuzzer
fuzz: setup-develop
	cmake --preset asan -B $(FUZZ_BUILD) >/dev/null
	cmake --build $(FUZZ_BUILD) --target $(FUZZER)
	tests/fuzz/fuzz.sh $(FUZZ_BUILD)/tests/fuzz/$(FUZZER) $(FUZZ_BUILD)/fuzz/$(FUZZER) \
		-max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 $(FUZZ_FLAGS)

# The generated tables in dsp/, written afresh by their generators (tables/).
# A generator writes beside the table, which is replaced only when it succeeds.
tables: setup-develop
	cmake --preset native >/dev/null
	cmake --build --preset native --target tanh_table
	build/native/tables/tanh_table >dsp/tanh_table.h.new || { rm -f dsp/tanh_table.h.new; exit 1; }
	mv -f dsp/tanh_table.h.new dsp/tanh_table.h

# The Windows host-call fuzzer under Wine for FUZZ_SECONDS from SEED (the
# clock unless told), after its regression seeds, in a Wine session of its own.
SEED ?=
fuzz-windows: build-windows setup-test
	tests/hostile/fuzz_windows.sh build/windows $(FUZZ_SECONDS) $(SEED)

# Memory per instance and the time to make and activate one, for 1000
# instances of each edition whose instances are their own (LV2 through lilv,
# VST 3 and CLAP through hosts of ours).
bench-memory: build-native
	build/native/bench/memory_bench build/native/thudmore.lv2 \
		build/native/Thudmore.vst3/Contents/x86_64-linux/Thudmore.so build/native/Thudmore.clap

# Instructions per frame at block 512, per path (callgrind: independent of load).
bench-instructions: build-native setup-test
	bench/count_instructions.sh build/native

# Pictures of the sound in docs/, measured on the Windows DLL under Wine and
# drawn with gnuplot, the LV2 window as jalv.gtk3 shows it and the VST 3 window
# as Ardour 7 shows it, under Xvfb;
# commit them when they change. DOCS_BUILD and LV2_DOCS_BUILD are the trees used.
.PHONY: docs
DOCS_BUILD ?= build/windows
LV2_DOCS_BUILD ?= build/native
docs: setup-test
	cmake --preset windows -B $(DOCS_BUILD) >/dev/null
	cmake --build $(DOCS_BUILD)
	docs/makers/make_docs.sh $(DOCS_BUILD) docs
	cmake --preset native -B $(LV2_DOCS_BUILD) >/dev/null
	cmake --build $(LV2_DOCS_BUILD) --target jalv_screenshot
	tests/lv2ui/with_xvfb.sh $(LV2_DOCS_BUILD)/tests/lv2ui/jalv_screenshot \
		$(LV2_DOCS_BUILD)/tests/lv2ui/lv2-path docs/lv2-window.png
	cmake --build $(LV2_DOCS_BUILD) --target ardour_driver
	XVFB_SCREEN=1600x1000x24 tests/lv2ui/with_xvfb.sh tests/vst3ui/ardour_screenshot.sh \
		$(LV2_DOCS_BUILD) docs/vst3-window.png
