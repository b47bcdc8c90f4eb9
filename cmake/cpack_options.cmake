# Read by cpack when it packs: every time stamp in the package (file times, archive headers) is
# SOURCE_DATE_EPOCH, so two builds of the same commit give the same package byte for byte. Without
# one in the environment, the release date's midnight (UTC).
if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "" AND CPACK_VEXLO_RELEASE_EPOCH)
  set(ENV{SOURCE_DATE_EPOCH} ${CPACK_VEXLO_RELEASE_EPOCH})
endif()
