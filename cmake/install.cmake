# What `cmake --install` puts under the prefix and what `cpack` packs:
#   Linux:   bin/vexloa vexlob vexloc h8sim, share/man/man1/<each>.1.gz, share/doc/vexlo/
#            (README.md, copyright: the licence in Debian's machine-readable format, changelog.gz:
#            CHANGELOG.md, changelog.Debian.gz: the package's own); `cpack -G DEB` makes
#            vexlo_<version>-1_<arch>.deb, reproducibly: every time in it is SOURCE_DATE_EPOCH,
#            the release date's midnight (UTC) unless the environment sets one.
#   Windows: vexloa.exe vexlob.exe vexloc.exe (stripped, with a version resource), README.md,
#            LICENSE.txt, CHANGELOG.md side by side; `cpack -G ZIP` makes vexlo-<version>-win64.zip.
include(GNUInstallDirs)

# Who answers for the package and where problems are reported (the Maintainer field, the
# package's changelog and copyright file).
set(VEXLO_MAINTAINER "vexlo maintainers <vexlo-maintainers@lists.vexlo.org>")
# The Debian revision of the package of this version: vexlo_<version>-<revision>.
set(VEXLO_DEBIAN_REVISION 1)

# The release date (YYYY-MM-DD) as seconds since 1970 at its midnight UTC, and as the date line of
# a Debian changelog ("Sun, 13 Dec 2026 00:00:00 +0000").
function(vexlo_release_times date epoch_out changelog_out)
  string(REGEX MATCH "^([0-9]+)-([0-9]+)-([0-9]+)$" ignored "${date}")
  math(EXPR year "${CMAKE_MATCH_1}")
  math(EXPR month "${CMAKE_MATCH_2}")
  math(EXPR day "${CMAKE_MATCH_3}")
  set(day_text ${CMAKE_MATCH_3})
  # Days since 1970-01-01 in the proleptic Gregorian calendar, counting years from March.
  if(month LESS_EQUAL 2)
    math(EXPR year_m "${year} - 1")
    math(EXPR month_m "${month} + 9")
  else()
    set(year_m ${year})
    math(EXPR month_m "${month} - 3")
  endif()
  math(EXPR era "${year_m} / 400")
  math(EXPR year_of_era "${year_m} - ${era} * 400")
  math(EXPR day_of_year "(153 * ${month_m} + 2) / 5 + ${day} - 1")
  math(EXPR day_of_era
       "${year_of_era} * 365 + ${year_of_era} / 4 - ${year_of_era} / 100 + ${day_of_year}")
  math(EXPR days "${era} * 146097 + ${day_of_era} - 719468")
  math(EXPR epoch "${days} * 86400")
  math(EXPR weekday "(${days} + 4) % 7")  # 1970-01-01 was a Thursday
  set(weekdays Sun Mon Tue Wed Thu Fri Sat)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(GET weekdays ${weekday} weekday_name)
  math(EXPR month_index "${month} - 1")
  list(GET months ${month_index} month_name)
  set(${epoch_out} ${epoch} PARENT_SCOPE)
  set(${changelog_out} "${weekday_name}, ${day_text} ${month_name} ${year} 00:00:00 +0000"
      PARENT_SCOPE)
endfunction()
vexlo_release_times(${VEXLO_RELEASE_DATE} VEXLO_RELEASE_EPOCH VEXLO_RELEASE_CHANGELOG_DATE)

# Compresses `source` into `target` at configure time as Debian wants it: gzip -9n (no name, no
# time in the header, so the same file every time).
function(vexlo_gzip source target)
  get_filename_component(dir ${target} DIRECTORY)
  file(MAKE_DIRECTORY ${dir})
  execute_process(COMMAND ${GZIP_PROGRAM} -9nc ${source} OUTPUT_FILE ${target}
                  COMMAND_ERROR_IS_FATAL ANY)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
endfunction()

# Writes the licence file `license` (MIT: a title line, the copyright line, the text) as a
# machine-readable Debian copyright file into `target`.
function(vexlo_copyright license target)
  file(STRINGS ${license} lines ENCODING UTF-8)
  list(FILTER lines INCLUDE REGEX "^Copyright ")
  list(GET lines 0 notice)
  string(REGEX REPLACE "^Copyright (\\(c\\) )?" "" notice "${notice}")
  file(READ ${license} text)
  # The licence's text after its copyright line, each line indented, empty lines as " .".
  string(REGEX REPLACE "^.*\nCopyright [^\n]*\n\n" "" text "${text}")
  string(REGEX REPLACE "\n+$" "" text "${text}")
  string(REPLACE "\n\n" "\n.\n" text "${text}")
  string(REPLACE "\n" "\n " text "${text}")
  file(WRITE ${target}
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: vexlo
Upstream-Contact: ${VEXLO_MAINTAINER}

Files: *
Copyright: ${notice}
License: Expat
 ${text}
")
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${license})
endfunction()

set(vexlo_writers vexloa vexlob vexloc)
# Per writer, for its manual page and version resource: chip, flash, block, clock, serial channel,
# the date of its ready banner, h8sim's name of the chip, the last address of block 0, the pins
# that select boot mode, where that setting comes from, and the pins for a normal start. The
# H8/3664F has neither FWE nor mode pins MD2..MD0: its page must speak only of its own pins.
set(vexlo_boot_pins_3067f "FWE high, MD2 low, MD0 high, MD1 low or high")
set(vexlo_boot_source_3067f "These settings are taken from documentation of the sibling H8/3069F, not from the chip's own hardware manual: check them against its table of operating modes.")
set(vexlo_run_pins_3067f "FWE low and MD2, MD1, MD0 for the operating mode (all three high for mode 7, single-chip)")
set(vexlo_boot_pins_3664f "TEST low and NMI low (P85 high)")
set(vexlo_boot_source_3664f "No source was found for this setting: it is the one commonly given. Check it against the table of programming modes in the chip's hardware manual.")
set(vexlo_run_pins_3664f "TEST low and NMI high")
set(vexlo_writing_pins_3067f "From the first block until the next reset, the writing program makes all eight port 4 pins (P40 to P47) outputs, which drive the levels of the port 4 data register, low after a reset. Disconnect for the download whatever else drives a port 4 pin, and whatever a port 4 pin must not switch, or put a series resistor between the pin and another driver.")
set(vexlo_writing_pins_3664f "The writing program leaves every port as the boot program left it.")
set(vexlo_facts_vexloa "H8/3067F;128 KB;32;20 MHz;SCI channel 1 (TxD1 on P91, RxD1 on P93);01/12/06;3067f;0000001F;${vexlo_boot_pins_3067f};${vexlo_boot_source_3067f};${vexlo_run_pins_3067f};${vexlo_writing_pins_3067f}")
set(vexlo_facts_vexlob "H8/3664F;32 KB;128;16 MHz;SCI3 (TXD on P22, RXD on P21);02/07/12;3664f;0000007F;${vexlo_boot_pins_3664f};${vexlo_boot_source_3664f};${vexlo_run_pins_3664f};${vexlo_writing_pins_3664f}")
set(vexlo_facts_vexloc "H8/3068F;384 KB;32;20 MHz;SCI channel 1 (TxD1 on P91, RxD1 on P93);01/12/06;3068f;0000001F;${vexlo_boot_pins_3067f};${vexlo_boot_source_3067f};${vexlo_run_pins_3067f};${vexlo_writing_pins_3067f}")
foreach(program ${vexlo_writers})
  list(GET vexlo_facts_${program} 0 vexlo_chip_${program})
endforeach()

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/windows_resources.cmake)
  install(TARGETS ${vexlo_writers} RUNTIME DESTINATION .)
  install(FILES README.md CHANGELOG.md DESTINATION .)
  install(FILES LICENSE DESTINATION . RENAME LICENSE.txt)
else()
  install(TARGETS ${vexlo_writers} h8sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # A stripped install (`cmake --install --strip`, cpack) also drops what Debian's dh_strip drops:
  # the compilers' version strings (.comment) and the .note section.
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      foreach(program ${vexlo_writers} h8sim)
        execute_process(
          COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${program}\"
          COMMAND_ERROR_IS_FATAL ANY)
      endforeach()
    endif()")
  # One page per writer, from one source: each names its own program, chip and image file.
  foreach(program ${vexlo_writers})
    set(PROGRAM ${program})
    list(GET vexlo_facts_${program} 0 CHIP)
    list(GET vexlo_facts_${program} 1 FLASH)
    list(GET vexlo_facts_${program} 2 BLOCK)
    list(GET vexlo_facts_${program} 3 CLOCK)
    list(GET vexlo_facts_${program} 4 CHANNEL)
    list(GET vexlo_facts_${program} 5 BANNER_DATE)
    list(GET vexlo_facts_${program} 6 SIM_CHIP)
    list(GET vexlo_facts_${program} 7 FIRST_BLOCK_END)
    list(GET vexlo_facts_${program} 8 BOOT_PINS)
    list(GET vexlo_facts_${program} 9 BOOT_SOURCE)
    list(GET vexlo_facts_${program} 10 RUN_PINS)
    list(GET vexlo_facts_${program} 11 WRITING_PINS)
    configure_file(man/writer.1.in ${CMAKE_BINARY_DIR}/man/${program}.1 @ONLY)
  endforeach()
  configure_file(man/h8sim.1.in ${CMAKE_BINARY_DIR}/man/h8sim.1 @ONLY)
  # Compressed as Debian's packages have them: `gzip -9n`, most compression, no name or time in
  # the header (man reads them as they are).
  find_program(GZIP_PROGRAM gzip REQUIRED)
  foreach(page ${vexlo_writers} h8sim)
    vexlo_gzip(${CMAKE_BINARY_DIR}/man/${page}.1 ${CMAKE_BINARY_DIR}/man/${page}.1.gz)
    install(FILES ${CMAKE_BINARY_DIR}/man/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endforeach()

  # Documentation under the names Debian gives it: the upstream changelog as changelog.gz, the
  # package's changelog as changelog.Debian.gz, the licence as copyright.
  set(doc_dir ${CMAKE_BINARY_DIR}/doc)
  vexlo_gzip(${PROJECT_SOURCE_DIR}/CHANGELOG.md ${doc_dir}/changelog.gz)
  # Its top entry is this version's, dated by the release; at the next version, that entry goes
  # into the template as written text below the new one.
  configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.Debian.in ${doc_dir}/changelog.Debian @ONLY)
  vexlo_gzip(${doc_dir}/changelog.Debian ${doc_dir}/changelog.Debian.gz)
  vexlo_copyright(${PROJECT_SOURCE_DIR}/LICENSE ${doc_dir}/copyright)
  install(FILES README.md ${doc_dir}/copyright ${doc_dir}/changelog.gz
                ${doc_dir}/changelog.Debian.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_PACKAGE_NAME vexlo)
set(CPACK_PACKAGE_VENDOR "The vexlo developers")
set(CPACK_PACKAGE_CONTACT "${VEXLO_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${CMAKE_CURRENT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
# Folders in the package are rwxr-xr-x whatever the umask of the build.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# Read by cpack: SOURCE_DATE_EPOCH from the release date when the environment has none.
set(CPACK_VEXLO_RELEASE_EPOCH ${VEXLO_RELEASE_EPOCH})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack_options.cmake)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_RELEASE ${VEXLO_DEBIAN_REVISION})
  set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
  # Depends with the least versions of libc6, libgcc-s1 and libstdc++6 the programs need, as
  # dpkg-shlibdeps (package dpkg-dev) finds them from the symbols they use.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # A cross build's package is for its architecture (cmake/debian_cross.cmake), not the build
  # machine's; dpkg-shlibdeps then reads that architecture's libraries (cpack_options.cmake).
  if(VEXLO_DEB_ARCH)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${VEXLO_DEB_ARCH})
    set(CPACK_VEXLO_DEB_HOST_ARCH ${VEXLO_DEB_ARCH})
  endif()
  # The summary above is the first line; this is the long description under it.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "vexloa, vexloc and vexlob write a Motorola S-record file into the flash of a
Renesas H8/3067F, H8/3068F or H8/3664F over a serial line, through the chip's
boot mode. h8sim simulates the three chips: it serves a chip in boot mode on
a pseudo-terminal and runs programs from their flash.")
endif()
include(CPack)
