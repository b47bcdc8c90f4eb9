# What `cmake --install` puts under the prefix and what `cpack` packs:
#   Linux:   bin/vexloa vexlob vexloc h8sim, share/man/man1/<each>.1.gz, share/doc/vexlo/ (README,
#            LICENSE, copyright, CHANGELOG); `cpack -G DEB` makes vexlo_<version>_<arch>.deb.
#   Windows: vexloa.exe vexlob.exe vexloc.exe (stripped, with a version resource), README.md,
#            LICENSE.txt, CHANGELOG.md side by side; `cpack -G ZIP` makes vexlo-<version>-win64.zip.
include(GNUInstallDirs)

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
set(vexlo_facts_vexloa "H8/3067F;128 KB;32;20 MHz;SCI channel 1 (TxD1 on P91, RxD1 on P93);01/12/06;3067f;0000001F;${vexlo_boot_pins_3067f};${vexlo_boot_source_3067f};${vexlo_run_pins_3067f}")
set(vexlo_facts_vexlob "H8/3664F;32 KB;128;16 MHz;SCI3 (TXD on P22, RXD on P21);02/07/12;3664f;0000007F;${vexlo_boot_pins_3664f};${vexlo_boot_source_3664f};${vexlo_run_pins_3664f}")
set(vexlo_facts_vexloc "H8/3068F;384 KB;32;20 MHz;SCI channel 1 (TxD1 on P91, RxD1 on P93);01/12/06;3068f;0000001F;${vexlo_boot_pins_3067f};${vexlo_boot_source_3067f};${vexlo_run_pins_3067f}")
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
    configure_file(man/writer.1.in ${CMAKE_BINARY_DIR}/man/${program}.1 @ONLY)
  endforeach()
  configure_file(man/h8sim.1.in ${CMAKE_BINARY_DIR}/man/h8sim.1 @ONLY)
  # Installed compressed, as Debian's packages have them (man reads them as they are).
  foreach(page ${vexlo_writers} h8sim)
    set(source ${CMAKE_BINARY_DIR}/man/${page}.1)
    file(ARCHIVE_CREATE OUTPUT ${source}.gz PATHS ${source} FORMAT raw COMPRESSION GZip)
    install(FILES ${source}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endforeach()
  install(FILES README.md LICENSE CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # The licence also under the name a Debian package's documentation gives it.
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)
endif()

set(CPACK_PACKAGE_NAME vexlo)
set(CPACK_PACKAGE_VENDOR "The vexlo developers")
set(CPACK_PACKAGE_CONTACT "The vexlo developers <vexlo@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${CMAKE_CURRENT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
  # The summary above is the first line; this is the long description under it.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "vexloa, vexloc and vexlob write a Motorola S-record file into the flash of a
Renesas H8/3067F, H8/3068F or H8/3664F over a serial line, through the chip's
boot mode. h8sim simulates the three chips: it serves a chip in boot mode on
a pseudo-terminal and runs programs from their flash.")
endif()
include(CPack)
