# Wraps the CMake build. make run: zip the sample folder; make test: install
# what is missing, build, and run every test (also under the sanitizers, and
# the fuzz targets for a bounded time).
JOBS ?= $(shell nproc)
ARGS ?=
FUZZ_SECONDS ?= 60
BUILD_TYPE ?= Release

.PHONY: all build run test deps deps-build deps-aarch64 test-release test-sanitize test-tsan test-aarch64 fuzz bench clean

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
           p7zip-full libarchive-tools unzip python3 pkg-config groff-base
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
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
	cmake --build build -j $(JOBS)
	cd build && ctest --output-on-failure -j $(JOBS)

test-sanitize: deps
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DPZIP_SANITIZE=ON -DPZIP_BENCH=OFF
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

# ThreadSanitizer in a build of its own: the library and the tests labelled
# "threads" (the runs of several threads at once, cancelling).
test-tsan: deps
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPZIP_TSAN=ON -DPZIP_BENCH=OFF
	cmake --build build-tsan -j $(JOBS) --target pzip_cli test_threads
	cd build-tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --output-on-failure -j $(JOBS) -L threads

fuzz: deps
	@if [ -f fuzz/CMakeLists.txt ]; then \
	  CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DPZIP_FUZZ=ON -DPZIP_TESTS=OFF -DPZIP_BENCH=OFF && \
	  cmake --build build-fuzz -j $(JOBS) && \
	  FUZZ_SECONDS=$(FUZZ_SECONDS) sh fuzz/run.sh build-fuzz; \
	else echo "no fuzz targets"; fi

# The cross build for 64-bit ARM: Debian's cross compiler and qemu's
# user-mode emulator. The arm64 builds of zlib and GoogleTest that the test
# programs link are fetched with apt-get into the build tree (its own package
# lists there, for arm64 alone) and unpacked, not installed: the machine's
# packages and dpkg's architectures stay as they are.
AARCH64_PACKAGES = g++-aarch64-linux-gnu qemu-user
AARCH64_SYSROOT = build-aarch64/sysroot
AARCH64_APT = build-aarch64/apt
AARCH64_APT_OPTIONS = -o APT::Architecture=arm64 -o APT::Architectures::=arm64 \
  -o Dir::State::Lists=$(CURDIR)/$(AARCH64_APT)/lists -o Dir::Cache=$(CURDIR)/$(AARCH64_APT)/cache \
  -o Dir::State::status=/dev/null
deps-aarch64: deps
	$(call install_missing,$(AARCH64_PACKAGES))
	@if [ ! -f $(AARCH64_SYSROOT)/usr/include/zlib.h ] || [ ! -d $(AARCH64_SYSROOT)/usr/include/gtest ]; then \
	  echo "fetching the arm64 builds of zlib and GoogleTest"; \
	  rm -rf $(AARCH64_APT) $(AARCH64_SYSROOT) && \
	  mkdir -p $(AARCH64_APT)/lists/partial $(AARCH64_APT)/cache/archives/partial $(AARCH64_APT)/debs $(AARCH64_SYSROOT) && \
	  apt-get $(AARCH64_APT_OPTIONS) update -qq && \
	  (cd $(AARCH64_APT)/debs && apt-get $(AARCH64_APT_OPTIONS) download -qq zlib1g-dev libgtest-dev) && \
	  for deb in $(AARCH64_APT)/debs/*.deb; do dpkg-deb -x $$deb $(AARCH64_SYSROOT) || exit 1; done; \
	fi

# The engine's tests (determinism digests, round trips, CRC paths, matcher,
# trees, bit output) built for aarch64 and run under the emulator.
test-aarch64: deps-aarch64
	cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DPZIP_BENCH=OFF
	cmake --build build-aarch64 -j $(JOBS) --target pzip test_deflate
	cd build-aarch64 && ctest --output-on-failure -j $(JOBS) -L deflate

test: test-release fuzz test-tsan test-sanitize test-aarch64

bench: build
	@if [ -x bench/run.sh ]; then bench/run.sh; else echo "no benchmarks yet"; fi

clean:
	rm -rf build build-asan build-tsan build-fuzz build-aarch64 demo.zip
