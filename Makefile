# The two commands a new user needs: `make run` and `make test`.
PRESET ?= default
BUILD_DIR := build/$(PRESET)
JOBS ?= $(shell nproc)

.PHONY: deps configure build run test bench fuzz package package-check clean

deps:
	@scripts/install-deps.sh

configure: deps
	@cmake --preset $(PRESET) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# Builds only the programs, the window, its decoder helper and the two command-line programs
# (all in $(BUILD_DIR)/bin/), then starts the window; IMAGE=path loads and scans that image at start.
run: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target vesmar vesmar-decode vesmar-scan vesmar-patch
	$(BUILD_DIR)/bin/vesmar $(if $(IMAGE),"$(IMAGE)")

# Every test, then the core, container, put-back and scanner tests again under AddressSanitizer and UBSan.
test: build
	cd $(BUILD_DIR) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)
	@cmake --preset asan >/dev/null
	@cmake --build build/asan -j $(JOBS) --target core_tests container_tests heif_tests put_back_tests scanner_tests app_tests fit_tests vesmar-scan vesmar-patch
	# LeakSanitizer's tracer crashes at exit here ("Tracer caught signal 11" reading a dynamic TLS
	# block), failing tests and decoder helpers that leak nothing; AddressSanitizer and UBSan stay on.
	cd build/asan && ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS) -L sanitized

# Measures the scanner against strings and foremost, and the window, on images of 1 GiB made here;
# then fitting a 12 MP photo into a picture's slot, and looking for compressed streams in 1 GiB.
bench: configure
	@scripts/install-deps.sh binutils foremost imagemagick
	@cmake --build $(BUILD_DIR) -j $(JOBS)
	QT_QPA_PLATFORM=offscreen $(BUILD_DIR)/bin/vesmar-bench --work $${BENCH_WORK:-/tmp/vesmar-bench} \
	  --scanner $(BUILD_DIR)/bin/vesmar-scan --ui-bench $(BUILD_DIR)/bin/ui_bench --out bench/results.md \
	  --size-mib $${BENCH_MIB:-1024} --runs $${BENCH_RUNS:-3}
	$(BUILD_DIR)/bin/fit-bench $${BENCH_RUNS:-3} >> bench/results.md
	$(BUILD_DIR)/bin/stream-finder-bench $${BENCH_RUNS:-3} $${BENCH_MIB:-1024} >> bench/results.md

# Runs every fuzz target for FUZZ_SECONDS (60 by default), from seeds made in code; corpora and
# any crash inputs stay in build/fuzz/. A picture the codec spends more than FUZZ_CODEC_SECONDS on
# (a find's second of CPU, times the sanitizers' slowdown) or 1.5 GiB for is a bomb, and a fault.
FUZZ_SECONDS ?= 60
FUZZ_CODEC_SECONDS ?= 3
fuzz:
	@scripts/install-deps.sh clang libclang-rt-14-dev
	@cmake --preset fuzz >/dev/null
	@cmake --build build/fuzz -j $(JOBS) --target fuzz_carve_harvest fuzz_codec fuzz_patch fuzz_patch_formats fuzz_windows_resources make_fuzz_seeds
	cd build/fuzz && QT_QPA_PLATFORM=offscreen ./bin/make_fuzz_seeds seeds
	cd build/fuzz && limits_codec() { echo -timeout=$(FUZZ_CODEC_SECONDS) -rss_limit_mb=1536; } && \
	  limits_carve_harvest() { echo -timeout=10 -rss_limit_mb=4096; } && limits_patch() { limits_carve_harvest; } && \
	  limits_patch_formats() { limits_carve_harvest; } && limits_windows_resources() { limits_carve_harvest; } && \
	  for target in carve_harvest codec patch patch_formats windows_resources; do \
	  mkdir -p corpus/$$target artifacts/$$target && \
	  ASAN_OPTIONS=detect_leaks=0 ./bin/fuzz_$$target corpus/$$target seeds/$$target \
	    -max_total_time=$(FUZZ_SECONDS) $$(limits_$$target) -max_len=200000 \
	    -artifact_prefix=artifacts/$$target/ -print_final_stats=1 > $$target.log 2>&1; \
	  status=$$?; tail -n 6 $$target.log; \
	  if [ $$status -ne 0 ]; then echo "fuzz_$$target found a fault: see build/fuzz/$$target.log"; exit 1; fi; \
	done

# The Debian package, $(BUILD_DIR)/vesmar_<version>_<arch>.deb; its dependencies come from the
# libraries the programs link (dpkg-shlibdeps) and the fonts the window needs. Only what it ships
# is built (the target `shipped`), not the tests and benchmarks.
package: configure
	@scripts/install-deps.sh dpkg-dev
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target shipped
	@cmake --build $(BUILD_DIR) --target package

# Checks the package: its files, the desktop entry (desktop-file-validate), lintian without
# errors, the packaged vesmar-scan running, and apt able to install it.
package-check: package
	@scripts/install-deps.sh lintian desktop-file-utils
	scripts/check-package.sh $(BUILD_DIR)

clean:
	rm -rf build
