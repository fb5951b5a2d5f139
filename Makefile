# Thin driver over the CMake build tree in build/.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
MAKEFLAGS += --no-print-directory

.PHONY: example test configure bench bench-html fuzz

configure:
	@bash tools/bootstrap.sh $(BUILD)

example: configure
	@cmake --build $(BUILD) -j $(JOBS) --target run_example

test: configure
	@cmake --build $(BUILD) -j $(JOBS)
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	@bash tests/sanitizers/run.sh $(BUILD)-asan
	@bash tests/fuzz/run.sh smoke $(BUILD)-fuzz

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
