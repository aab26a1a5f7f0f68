# IBM Z, big-endian: whatever reads several bytes as one number must give the
# same results as on x86. Under qemu-s390x.
set(PZIP_CROSS_PROCESSOR s390x)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)
