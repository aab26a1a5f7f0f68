# 64-bit ARM, little-endian like x86: the CRC's PMULL path and the portable
# one, under qemu-aarch64.
set(PZIP_CROSS_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)
