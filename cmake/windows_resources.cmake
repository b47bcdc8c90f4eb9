# A version resource in each Windows program (Properties > Details in Explorer).
enable_language(RC)
foreach(program ${vexlo_writers})
  set(PROGRAM ${program})
  set(CHIP ${vexlo_chip_${program}})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/version.rc.in ${CMAKE_BINARY_DIR}/rc/${program}.rc @ONLY)
  target_sources(${program} PRIVATE ${CMAKE_BINARY_DIR}/rc/${program}.rc)
endforeach()
