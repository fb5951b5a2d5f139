# Thin driver over the CMake build tree in build/.
BUILD ?= build
# Build and test jobs: the cores, up to 8, so the machine stays usable.
JOBS ?= $(shell n=$$(nproc 2>/dev/null || echo 2); echo $$((n < 8 ? n : 8)))
export JOBS
MAKEFLAGS += --no-print-directory

.PHONY: example test configure bench bench-html fuzz

configure:
	@bash tools/bootstrap.sh $(BUILD)

example: configure
	@cmake --build $(BUILD) -j $(JOBS) --target run_example

# The normal tree, the sanitizer tree and the fuzzers' smoke run, each
# built quietly and summed up in a line, then the total (tools/run-tests.sh).
test: configure
	@bash tools/run-tests.sh $(BUILD)

# Optimised build, synthetic geometries of growing size, one table.
bench: configure
	@bash bench/run.sh

# How long kelm html pages take to open in headless Chromium, by size.
bench-html: configure
	@cmake --build $(BUILD) -j $(JOBS) --target kelm
	@node bench/html_pages.js $(BUILD)

# A longer fuzzing run of the module file reader.
fuzz: configure
	@bash tests/fuzz/run.sh long
