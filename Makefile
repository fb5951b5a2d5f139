# Thin driver over the CMake build tree in build/.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: example test configure

configure:
	@bash tools/bootstrap.sh $(BUILD)

example: configure
	@cmake --build $(BUILD) -j $(JOBS) --target run_example

test: configure
	@cmake --build $(BUILD) -j $(JOBS)
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
