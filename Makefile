# make run: set up, build the program and its run folder (not the tests and
# benchmarks) and start Fenlow.  make test: set up, build everything and run
# every test under Xvfb.  make: build everything.
BUILD ?= build
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)
# -noreset: by default the server resets when its last client goes, and a
# client that connects at that moment is dropped; tests start many short ones.
XVFB = xvfb-run -a -s "-screen 0 1280x1024x24 -noreset"

.PHONY: all setup configure build test run bench fuzz leakcheck clean

all: build

setup:
	@bash scripts/setup.sh

configure: setup
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j$(JOBS)

test: build
	$(XVFB) ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

run: configure
	@cmake --build $(BUILD) -j$(JOBS) --target run-folder
	@bash scripts/run.sh $(BUILD)

bench: build
	@bash bench/run.sh $(BUILD) $(BENCH_FLAGS)

# Builds the fuzzers with clang and runs each for FUZZ_SECONDS.
FUZZ_SECONDS ?= 60
fuzz: setup
	@cmake -S . -B build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DFENLOW_FUZZ=ON -DFENLOW_SANITIZE=ON -DFENLOW_WERROR=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build build-fuzz -j$(JOBS) --target fuzz_marker_list fuzz_pattern fuzz_camera_param fuzz_video_config fuzz_detector
	@bash tests/fuzz/run.sh build-fuzz $(FUZZ_SECONDS)

# make leakcheck: the suite built with AddressSanitizer in build-lsan,
# leaks reported. Leaks that system libraries keep until exit are suppressed
# by library name (tests/lsan.supp). Mesa unloads its driver before the
# leak check, which would leave the driver's leaks without a name, so the
# driver is preloaded to stay loaded. Only the driver, not the sanitizer
# runtime: the tools the tests start (Xvfb, shells, xdotool) run as usual,
# and as the driver defines none of the functions the runtime intercepts,
# the runtime need not come first. Reports of every process, programs the
# tests start included (whatever their exit status), go to
# build-lsan/leak-reports; any error fails.
LSAN_ASAN_OPTIONS = detect_leaks=1:allocator_may_return_null=1:max_allocation_size_mb=2048:verify_asan_link_order=0:log_exe_name=1
leakcheck: setup
	@cmake -S . -B build-lsan -DCMAKE_BUILD_TYPE=Debug -DFENLOW_SANITIZE=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build build-lsan -j$(JOBS)
	@cxx=$$(sed -n 's/^CMAKE_CXX_COMPILER:FILEPATH=//p' build-lsan/CMakeCache.txt); \
	  arch=$$($$cxx -print-multiarch 2>/dev/null); \
	  dri=$$(ls /usr/lib/$$arch/dri/swrast_dri.so /usr/lib/*/dri/swrast_dri.so 2>/dev/null | head -n1); \
	  [ -n "$$dri" ] || { echo "leakcheck: no Mesa swrast_dri.so found" >&2; exit 1; }; \
	  reports=$(CURDIR)/build-lsan/leak-reports; rm -rf "$$reports"; mkdir -p "$$reports"; \
	  LD_PRELOAD="$$dri" ASAN_OPTIONS=$(LSAN_ASAN_OPTIONS):log_path="$$reports/report" \
	    LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 UBSAN_OPTIONS=print_stacktrace=1 \
	    $(XVFB) ctest --test-dir build-lsan --output-on-failure -j$(JOBS); status=$$?; \
	  errors=$$(grep -l 'ERROR: ' "$$reports"/* 2>/dev/null); \
	  if [ -n "$$errors" ]; then cat $$errors; echo "leakcheck: sanitizer errors in $$reports" >&2; exit 1; fi; \
	  exit $$status

clean:
	rm -rf $(BUILD)
