# Cross build of the Linux programs for Debian's armhf (32-bit ARMv7, hard-float) with
# crossbuild-essential-armhf:
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake
set(VEXLO_DEB_ARCH armhf)
include(${CMAKE_CURRENT_LIST_DIR}/debian_cross.cmake)
