# cmake -DEXE=... -DSOURCE=... -DSTAGE=... -DZIP=... -P MakeWindowsZip.cmake
file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE})
file(COPY ${EXE} DESTINATION ${STAGE})
foreach(pair "README.md;README.txt" "LICENSE;LICENSE.txt")
  list(GET pair 0 from)
  list(GET pair 1 to)
  file(READ ${SOURCE}/${from} text)
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${STAGE}/${to} "${text}")
endforeach()
file(REMOVE ${ZIP})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${ZIP} --format=zip bitrot.exe README.txt LICENSE.txt
  WORKING_DIRECTORY ${STAGE} COMMAND_ERROR_IS_FATAL ANY)
