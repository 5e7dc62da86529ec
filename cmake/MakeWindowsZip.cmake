# cmake -DEXE=... -DSOURCE=... -DVERSION=... -DSTAGE=... -DZIP=... -DPYTHON=... -P MakeWindowsZip.cmake
# The zip unpacks into one folder named after the version, as downloads do,
# and has the same bytes for the same files (tools/reproducible-zip).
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
execute_process(COMMAND ${PYTHON} ${SOURCE}/tools/reproducible-zip ${ZIP} ${STAGE} ${folder} COMMAND_ERROR_IS_FATAL ANY)
