# Wraps the CMake build. make run: zip the sample folder; make test: install
# what is missing, build, and run every test (also under the sanitizers, and
# the fuzz targets for a bounded time).
JOBS ?= $(shell nproc)
ARGS ?=
FUZZ_SECONDS ?= 60
BUILD_TYPE ?= Release

.PHONY: all build run test check deps deps-build deps-aarch64 deps-s390x test-release test-sanitize test-tsan \
        test-aarch64 test-s390x fuzz bench clean

all: build

build:
	cmake -S . -B build -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)
	cmake --build build -j $(JOBS)

# Without ARGS: zip the sample folder into demo.zip; pzip prints the summary.
run: deps-build build
ifeq ($(strip $(ARGS)),)
	rm -f demo.zip
	./build/pzip -r demo.zip sample
else
	./build/pzip $(ARGS)
endif

# Packages the build and the tests need that a fresh machine may lack;
# installed only when missing, without questions. make run needs only the
# first list (the build configures the tests too, hence GoogleTest).
BUILD_PACKAGES = cmake g++ make libgtest-dev libbenchmark-dev zlib1g-dev
PACKAGES = $(BUILD_PACKAGES) clang libclang-rt-14-dev \
           p7zip-full libarchive-tools unzip python3 pkg-config groff-base \
           default-jdk-headless epubcheck
define install_missing
	@missing=""; \
	for p in $(1); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ "$$missing" = " python3" ] && command -v python3 >/dev/null 2>&1; then missing=""; fi; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	fi
endef
deps-build:
	$(call install_missing,$(BUILD_PACKAGES))
deps:
	$(call install_missing,$(PACKAGES))

test-release: deps
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DPZIP_WERROR=ON
	cmake --build build -j $(JOBS)
	cd build && ctest --output-on-failure -j $(JOBS)

test-sanitize: deps
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DPZIP_SANITIZE=ON -DPZIP_BENCH=OFF -DPZIP_WERROR=ON
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

# ThreadSanitizer in a build of its own: the library and the tests labelled
# "threads" (the runs of several threads at once, cancelling), then the tests
# of one entry shared out over several threads.
test-tsan: deps
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPZIP_TSAN=ON -DPZIP_BENCH=OFF -DPZIP_WERROR=ON
	cmake --build build-tsan -j $(JOBS) --target pzip_cli test_threads test_deflate test_platform
	cd build-tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --output-on-failure -j $(JOBS) -L threads
	cd build-tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --output-on-failure -j $(JOBS) -R '^(Inputs/)?(SplitDeflate|TaskBoard)'

fuzz: deps
	@if [ -f fuzz/CMakeLists.txt ]; then \
	  CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DPZIP_FUZZ=ON -DPZIP_TESTS=OFF -DPZIP_BENCH=OFF && \
	  cmake --build build-fuzz -j $(JOBS) && \
	  FUZZ_SECONDS=$(FUZZ_SECONDS) sh fuzz/run.sh build-fuzz; \
	else echo "no fuzz targets"; fi

# Cross builds: the library and the compressor's tests (determinism digests,
# round trips, CRC paths, matcher, trees, bit output) built with Debian's
# cross compiler for another processor and run under qemu's user-mode
# emulator. $(1) is the processor as the compiler and qemu name it, $(2)
# Debian's name of its architecture. The target's zlib and GoogleTest are
# fetched with apt-get into the build tree (package lists of its own there,
# for that architecture alone) and unpacked, not installed: the machine's
# packages and dpkg's architectures stay as they are.
define cross_test
deps-$(1): deps
	$$(call install_missing,g++-$(1)-linux-gnu qemu-user)
	@if [ ! -f build-$(1)/sysroot/usr/include/zlib.h ] || [ ! -d build-$(1)/sysroot/usr/include/gtest ]; then \
	  echo "fetching the $(2) builds of zlib and GoogleTest"; \
	  apt="-o APT::Architecture=$(2) -o APT::Architectures::=$(2) -o Dir::State::status=/dev/null \
	       -o Dir::State::Lists=$(CURDIR)/build-$(1)/apt/lists -o Dir::Cache=$(CURDIR)/build-$(1)/apt/cache"; \
	  rm -rf build-$(1)/apt build-$(1)/sysroot && \
	  mkdir -p build-$(1)/apt/lists/partial build-$(1)/apt/cache/archives/partial build-$(1)/apt/debs \
	    build-$(1)/sysroot && \
	  apt-get $$$$apt update -qq && \
	  (cd build-$(1)/apt/debs && apt-get $$$$apt download -qq zlib1g-dev libgtest-dev) && \
	  for deb in build-$(1)/apt/debs/*.deb; do dpkg-deb -x $$$$deb build-$(1)/sysroot || exit 1; done; \
	fi

test-$(1): deps-$(1)
	cmake -S . -B build-$(1) -DCMAKE_TOOLCHAIN_FILE=cmake/$(1)-linux-gnu.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DPZIP_BENCH=OFF
	cmake --build build-$(1) -j $$(JOBS) --target pzip test_deflate
	cd build-$(1) && ctest --output-on-failure -j $$(JOBS) -L deflate
endef
# 64-bit ARM: the other processor the library is built for.
$(eval $(call cross_test,aarch64,arm64))
# Big-endian: keeps the code free of byte-order assumptions (not part of
# make test; run it after changing code that reads words).
$(eval $(call cross_test,s390x,s390x))

test: test-release fuzz test-tsan test-sanitize test-aarch64

# For work in progress: the Release build and every test but those of
# gigabytes of data (label "large"), in a few minutes. make test still runs
# everything.
check: deps
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DPZIP_WERROR=ON
	cmake --build build -j $(JOBS)
	cd build && ctest --output-on-failure -j $(JOBS) -LE large

bench: build
	@if [ -x bench/run.sh ]; then bench/run.sh; else echo "no benchmarks yet"; fi

clean:
	rm -rf build build-asan build-tsan build-fuzz build-aarch64 build-s390x demo.zip
