# Wraps the CMake build. make run: zip the sample folder; make test: install
# what is missing, build, and run every test (also under the sanitizers, and
# the fuzz targets for a bounded time).
JOBS ?= $(shell nproc)
ARGS ?=
FUZZ_SECONDS ?= 60
BUILD_TYPE ?= Release

.PHONY: all build run test deps test-release test-sanitize fuzz bench clean

all: build

build:
	cmake -S . -B build -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)
	cmake --build build -j $(JOBS)

run: build
ifeq ($(strip $(ARGS)),)
	rm -f demo.zip
	./build/pzip -r demo.zip sample
else
	./build/pzip $(ARGS)
endif

# Packages the tests need that a fresh machine may lack; installed only when
# missing, without questions.
PACKAGES = cmake g++ make libgtest-dev libbenchmark-dev zlib1g-dev clang libclang-rt-14-dev \
           p7zip-full libarchive-tools unzip python3
deps:
	@missing=""; \
	for p in $(PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ "$$missing" = " python3" ] && command -v python3 >/dev/null 2>&1; then missing=""; fi; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	fi

test-release: deps
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
	cmake --build build -j $(JOBS)
	cd build && ctest --output-on-failure -j $(JOBS)

test-sanitize: deps
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DPZIP_SANITIZE=ON -DPZIP_BENCH=OFF
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

fuzz: deps
	@if [ -f fuzz/CMakeLists.txt ]; then \
	  CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DPZIP_FUZZ=ON -DPZIP_TESTS=OFF -DPZIP_BENCH=OFF && \
	  cmake --build build-fuzz -j $(JOBS) && \
	  FUZZ_SECONDS=$(FUZZ_SECONDS) sh fuzz/run.sh build-fuzz; \
	else echo "no fuzz targets"; fi

test: test-release test-sanitize fuzz

bench: build
	@if [ -x bench/run.sh ]; then bench/run.sh; else echo "no benchmarks yet"; fi

clean:
	rm -rf build build-asan build-fuzz demo.zip
