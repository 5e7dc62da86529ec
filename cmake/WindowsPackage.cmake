# bitrot-VERSION-win64.zip: the game with the players' README and the licence
# as text files with Windows line ends, for players who unpack it and
# double-click.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(windows_zip ${CMAKE_BINARY_DIR}/bitrot-${PROJECT_VERSION}-win64.zip)
add_custom_command(OUTPUT ${windows_zip}
  COMMAND ${CMAKE_COMMAND} -DEXE=$<TARGET_FILE:bitrot> -DSOURCE=${PROJECT_SOURCE_DIR} -DVERSION=${PROJECT_VERSION}
          -DSTAGE=${CMAKE_BINARY_DIR}/zip-stage -DZIP=${windows_zip} -DPYTHON=${Python3_EXECUTABLE}
          -P ${CMAKE_CURRENT_LIST_DIR}/MakeWindowsZip.cmake
  DEPENDS bitrot ${PROJECT_SOURCE_DIR}/packaging/windows/README.txt ${PROJECT_SOURCE_DIR}/LICENSE
          ${CMAKE_CURRENT_LIST_DIR}/MakeWindowsZip.cmake ${PROJECT_SOURCE_DIR}/tools/reproducible-zip
  COMMENT "Packing ${windows_zip}")
add_custom_target(windows_zip ALL DEPENDS ${windows_zip})
