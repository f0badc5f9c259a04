# The two commands a new user needs: `make run` and `make test`.
PRESET ?= default
BUILD_DIR := build/$(PRESET)
JOBS ?= $(shell nproc)

.PHONY: deps configure build run test test-asan bench clean

deps:
	@scripts/install-deps.sh

configure: deps
	@cmake --preset $(PRESET) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/app/vesmar

test: build
	cd $(BUILD_DIR) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

# Measures the scanner against strings and foremost, and the window, on images of 1 GiB made here.
bench: configure
	@scripts/install-deps.sh binutils foremost imagemagick
	@cmake --build $(BUILD_DIR) -j $(JOBS)
	QT_QPA_PLATFORM=offscreen $(BUILD_DIR)/bench/vesmar-bench --work $${BENCH_WORK:-/tmp/vesmar-bench} \
	  --scanner $(BUILD_DIR)/app/vesmar-scan --ui-bench $(BUILD_DIR)/bench/ui_bench --out bench/results.md \
	  --size-mib $${BENCH_MIB:-1024} --runs $${BENCH_RUNS:-3}

clean:
	rm -rf build
