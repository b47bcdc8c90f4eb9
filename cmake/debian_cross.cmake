# Cross build of the Linux programs for another Debian architecture, VEXLO_DEB_ARCH, with Debian's
# cross compilers (crossbuild-essential-<arch>): included by the toolchain files beside it.
#
# Libraries are found where Debian's multiarch puts them for that architecture
# (/usr/lib/<triplet>: GoogleTest from libgtest-dev:<arch>); the tests run under qemu-user. The
# Debian package is made for that architecture (cpack -G DEB: vexlo_<version>-1_<arch>.deb),
# with its Depends from that architecture's libraries (dpkg --add-architecture <arch>).
include(${CMAKE_CURRENT_LIST_DIR}/debian_arches.cmake)
vexlo_debian_arch(${VEXLO_DEB_ARCH} vexlo_cross_triplet vexlo_cross_emulator)
list(GET vexlo_arch_${VEXLO_DEB_ARCH} 1 vexlo_cross_processor)

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${vexlo_cross_processor})
set(CMAKE_C_COMPILER ${vexlo_cross_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${vexlo_cross_triplet}-g++)
# Libraries and CMake packages are looked for in /usr/lib/<triplet>, not in the build machine's
# /usr/lib/x86_64-linux-gnu.
set(CMAKE_LIBRARY_ARCHITECTURE ${vexlo_cross_triplet})
# ctest and gtest_discover_tests run the test programs through it.
set(CMAKE_CROSSCOMPILING_EMULATOR ${vexlo_cross_emulator})
