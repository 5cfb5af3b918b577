# Thin wrapper over CMake. `make run` builds the tool alone and lists a
# shipped example; `make test` builds everything and runs every test.
BUILD ?= build
# The build's type and flags when the Makefile first configures it:
# optimised, with line tables for backtraces (-g1) but not the full debug
# information, which costs a third of the build's time, and the sources
# compiled in batches (TESSIK_UNITY), which halves it again.
CONFIGURE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DTESSIK_UNITY=ON
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
EXAMPLE ?= examples/video_settings.st

.PHONY: all deps tool-deps test-deps configure build tool run test install docs bench fuzz fuzz-deps fuzz-run clean

# A recursive make (CMake's generated Makefiles) would otherwise announce
# every folder it enters.
MAKEFLAGS += --no-print-directory

all: build

# Installs what the build needs when it is missing (Debian): everything
# (deps), or only what the tool needs (tool-deps, for `make run`).
deps:
	@bash tools/install-deps.sh

tool-deps:
	@bash tools/install-deps.sh --tool

# And what the browser test of the --html pages needs (Chromium, its driver,
# Selenium, Node.js), and ffmpeg for ffprobe in the movie write-back tests.
test-deps:
	@bash tools/install-test-deps.sh

# Configures again each time, so that a folder first configured by `make
# run` (no libavcodec headers yet) gains image support.
configure: deps
	@if [ -f $(BUILD)/CMakeCache.txt ]; then cmake -S . -B $(BUILD); \
	 else cmake -S . -B $(BUILD) $(CONFIGURE_FLAGS); fi

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Configures $(BUILD) when it has no cache yet and builds with the arguments
# $(1), quietly: the output goes to $(BUILD)/$(2) and is shown only when
# configuring or building fails, with "make: building $(3) failed".
# A folder that `make run` configured before libavcodec's headers were
# installed is configured again, so that the build gains image support.
quiet_build = mkdir -p $(BUILD) \
	&& { [ -f $(BUILD)/CMakeCache.txt ] || cmake -S . -B $(BUILD) $(CONFIGURE_FLAGS); } \
	   >$(BUILD)/$(2) 2>&1 \
	&& { [ "$(4)" != pictures ] || grep -q '^TESSIK_LIBAV_FOUND:INTERNAL=1' $(BUILD)/CMakeCache.txt \
	     || ! pkg-config --exists libavcodec libavutil libswscale || cmake -S . -B $(BUILD); } >>$(BUILD)/$(2) 2>&1 \
	&& cmake --build $(BUILD) -j $(JOBS) $(1) >>$(BUILD)/$(2) 2>&1 \
	|| { cat $(BUILD)/$(2) >&2; echo "make: building $(3) failed (log: $(BUILD)/$(2))" >&2; exit 1; }

# Only the tool and its libraries, quietly (log: $(BUILD)/run-build.log), so
# that nothing stands between the command and the report.
tool: tool-deps
	@$(call quiet_build,--target tessik,run-build.log,tessik)

run: tool
	@$(BUILD)/tessik $(EXAMPLE)

# Everything, quietly (log: $(BUILD)/test-build.log), then one line per test
# and the output of any test that fails. ctest also prints a "Start" line per
# test, which only says what the next line says again.
test: SHELL := /bin/bash
test: deps test-deps
	@$(call quiet_build,,test-build.log,the tests,pictures)
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) | { grep --line-buffered -v -E '^ +Start +[0-9]+: ' || true; }; \
	 exit $${PIPESTATUS[0]}

# The tool and its manual page, the libraries, the headers, the CMake package
# and the pkg-config file (which records the project's version) under PREFIX.
PREFIX ?= /usr/local
install: tool
	cmake --install $(BUILD) --prefix $(PREFIX)

# API documentation of the library (Doxygen, warnings are errors):
# $(BUILD)/docs/html/index.html.
VERSION := $(shell grep -m1 '^project' CMakeLists.txt | grep -o 'VERSION [0-9.]*' | cut -d' ' -f2)
docs: deps
	@mkdir -p $(BUILD)
	DOXYGEN_OUTPUT=$(BUILD)/docs PELLORKIT_VERSION=$(VERSION) doxygen docs/Doxyfile
	@echo "API documentation: $(BUILD)/docs/html/index.html"

# Times tessik against the floor of each figure on inputs it generates, as
# medians and ratios (bench/bench.py); RUNS sets the runs per command.
RUNS ?= 5
bench: build
	python3 bench/bench.py --tessik $(BUILD)/tessik --runs $(RUNS)
	python3 bench/movie_write.py --tessik $(BUILD)/tessik --runs $(RUNS)
	python3 bench/byte_flips.py --tessik $(BUILD)/tessik

clean:
	rm -rf $(BUILD)

# libFuzzer targets (clang, AddressSanitizer and UndefinedBehaviorSanitizer),
# built by CMake with TESSIK_FUZZ=ON (fuzz/CMakeLists.txt) in a build folder of
# their own, FUZZ_BUILD. `make fuzz` builds them; `make fuzz-run` runs each on
# its seed corpus for FUZZ_SECONDS and fails on any finding.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_CC ?= clang
FUZZ_CXX ?= clang++
FUZZERS := listing_fuzzer container_edit_fuzzer movie_fuzzer json_import_fuzzer json_roundtrip_fuzzer salvage_fuzzer movie_write_fuzzer picture_fuzzer dictionary_fuzzer export_fuzzer

fuzz-deps:
	@bash tools/install-deps.sh --clang

# The compilers can only be chosen when the folder is first configured.
fuzz: fuzz-deps
	@if [ -f $(FUZZ_BUILD)/CMakeCache.txt ]; then \
	   cmake -S . -B $(FUZZ_BUILD) -DTESSIK_FUZZ=ON; \
	 else \
	   cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSIK_FUZZ=ON -DTESSIK_UNITY=ON \
	     -DCMAKE_C_COMPILER=$(FUZZ_CC) -DCMAKE_CXX_COMPILER=$(FUZZ_CXX); \
	 fi
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(FUZZERS)

fuzz-run: fuzz
	bash fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZERS)
