# Thin wrapper over CMake. `make run` builds the tool alone and lists a
# shipped example; `make test` builds everything and runs every test.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
EXAMPLE ?= examples/video_settings.st

.PHONY: all deps configure build tool run test install docs bench fuzz fuzz-deps fuzz-run clean

# A recursive make (CMake's generated Makefiles) would otherwise announce
# every folder it enters.
MAKEFLAGS += --no-print-directory

all: build

# Installs what the build needs when it is missing (Debian).
deps:
	@bash tools/install-deps.sh

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

configure: deps $(BUILD)/CMakeCache.txt

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Only the tool and its libraries, quietly: the build's output goes to
# $(BUILD)/run-build.log and is shown only when configuring or building fails,
# so that nothing stands between the command and the report.
tool: deps
	@mkdir -p $(BUILD)
	@{ [ -f $(BUILD)/CMakeCache.txt ] || cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo; } \
	   >$(BUILD)/run-build.log 2>&1 \
	 && cmake --build $(BUILD) -j $(JOBS) --target tessik >>$(BUILD)/run-build.log 2>&1 \
	 || { cat $(BUILD)/run-build.log >&2; echo "make: building tessik failed (log: $(BUILD)/run-build.log)" >&2; exit 1; }

run: tool
	@$(BUILD)/tessik $(EXAMPLE)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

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

clean:
	rm -rf $(BUILD)

# libFuzzer targets (clang, AddressSanitizer and UndefinedBehaviorSanitizer).
# `make fuzz` builds them into $(FUZZ_BUILD); `make fuzz-run` runs each on its
# seed corpus for FUZZ_SECONDS and fails on any finding.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_CXX ?= clang++
FUZZERS := listing_fuzzer container_edit_fuzzer movie_fuzzer json_import_fuzzer json_roundtrip_fuzzer
FUZZ_CXXFLAGS := -std=c++20 -g -O1 -fno-omit-frame-pointer -fno-sanitize-recover=all \
	-Wall -Wextra -Wpedantic -Wno-format-zero-length -ffile-prefix-map=$(CURDIR)/= \
	-Isrc -DTESSIK_BUILD_HOST='"fuzz"'
FUZZ_LIB_SOURCES := $(wildcard src/toolbox/*.cpp src/pellorkit/*.cpp)
FUZZ_LIB_SOURCES += $(wildcard src/tessik/*.cpp)
FUZZ_LIB_OBJECTS := $(patsubst src/%.cpp,$(FUZZ_BUILD)/obj/%.o,$(FUZZ_LIB_SOURCES))
FUZZ_HEADERS := $(wildcard src/*.h src/toolbox/*.h src/pellorkit/*.h src/tessik/*.h fuzz/*.h)

# Keep the objects between builds.
.SECONDARY: $(FUZZ_LIB_OBJECTS)

fuzz-deps:
	@bash tools/install-deps.sh --clang

fuzz: fuzz-deps $(addprefix $(FUZZ_BUILD)/,$(FUZZERS))

$(FUZZ_BUILD)/obj/%.o: src/%.cpp $(FUZZ_HEADERS)
	@mkdir -p $(dir $@)
	$(FUZZ_CXX) $(FUZZ_CXXFLAGS) -fsanitize=fuzzer-no-link,address,undefined -c $< -o $@

$(FUZZ_BUILD)/%: fuzz/%.cpp $(FUZZ_LIB_OBJECTS) $(FUZZ_HEADERS)
	$(FUZZ_CXX) $(FUZZ_CXXFLAGS) -fsanitize=fuzzer,address,undefined $< $(FUZZ_LIB_OBJECTS) -o $@

fuzz-run: fuzz
	bash fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZERS)
