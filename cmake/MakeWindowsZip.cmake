# cmake -DEXE=... -DSOURCE=... -DVERSION=... -DSTAGE=... -DZIP=... -P MakeWindowsZip.cmake
# The zip unpacks into one folder named after the version, as downloads do.
set(folder bitrot-${VERSION}-win64)
file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE}/${folder})
file(COPY ${EXE} DESTINATION ${STAGE}/${folder})
# Text files with Windows line ends, for Notepad.
foreach(pair "packaging/windows/README.txt;README.txt" "LICENSE;LICENSE.txt")
  list(GET pair 0 from)
  list(GET pair 1 to)
  file(READ ${SOURCE}/${from} text)
  string(CONFIGURE "${text}" text @ONLY)
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${STAGE}/${folder}/${to} "${text}")
endforeach()
file(REMOVE ${ZIP})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${ZIP} --format=zip ${folder}
  WORKING_DIRECTORY ${STAGE} COMMAND_ERROR_IS_FATAL ANY)
