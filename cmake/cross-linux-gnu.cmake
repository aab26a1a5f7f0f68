# Cross build for Linux on another processor (PZIP_CROSS_PROCESSOR, set by
# the processor's own toolchain file beside this one) with Debian's cross
# compiler; the test programs run under qemu's user-mode emulator. They link
# the target's builds of zlib and GoogleTest that make test-<processor>
# unpacks into sysroot/ of the build tree, and are linked statically
# (tests/CMakeLists.txt), so that the emulator needs no loader or shared
# library of the target's.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${PZIP_CROSS_PROCESSOR})
set(CMAKE_C_COMPILER ${PZIP_CROSS_PROCESSOR}-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER ${PZIP_CROSS_PROCESSOR}-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${PZIP_CROSS_PROCESSOR}-linux-gnu)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${PZIP_CROSS_PROCESSOR})
# Programs are the build machine's; libraries, headers and packages come from
# the unpacked packages or the cross compiler's own folder.
set(CMAKE_FIND_ROOT_PATH ${CMAKE_BINARY_DIR}/sysroot /usr/${PZIP_CROSS_PROCESSOR}-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(ZLIB_USE_STATIC_LIBS ON)
