# Read by cpack when it packs.
#
# Every time stamp in the package (file times, archive headers) is SOURCE_DATE_EPOCH, so two builds
# of the same commit give the same package byte for byte. Without one in the environment, the
# release date's midnight (UTC).
if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "" AND CPACK_VEXLO_RELEASE_EPOCH)
  set(ENV{SOURCE_DATE_EPOCH} ${CPACK_VEXLO_RELEASE_EPOCH})
endif()

# The Debian package's Depends come from dpkg-shlibdeps alone; without it CPack would make a
# package that depends on nothing.
if(CPACK_GENERATOR STREQUAL "DEB")
  find_program(VEXLO_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(NOT VEXLO_DPKG_SHLIBDEPS)
    message(FATAL_ERROR "The Debian package needs dpkg-shlibdeps for its Depends "
                        "(package dpkg-dev: scripts/install-deps deb)")
  endif()
  # A cross build's package: dpkg-shlibdeps reads its programs with that architecture's objdump
  # and finds their libraries in its multiarch folders (/lib/<triplet>), so Depends names the
  # packages of that architecture (libc6:arm64 and so on, installed by scripts/install-deps arm).
  if(CPACK_VEXLO_DEB_HOST_ARCH)
    set(ENV{DEB_HOST_ARCH} ${CPACK_VEXLO_DEB_HOST_ARCH})
  endif()
endif()
