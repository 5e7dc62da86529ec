# The static site, the page beside the game's script and WebAssembly; and a
# check, run under Node, that the emulation of musl's rand() is Emscripten's
# own.
configure_file(${PROJECT_SOURCE_DIR}/web/index.html ${BITROT_WEB_SITE}/index.html @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/web/kept.js ${BITROT_WEB_SITE}/kept.js COPYONLY)
add_executable(web_random_check ${PROJECT_SOURCE_DIR}/tests/web/random_check.cpp
  ${PROJECT_SOURCE_DIR}/tests/random_exactness.cpp)
target_include_directories(web_random_check PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(web_random_check PRIVATE bitrot_demo)
# One file, the WebAssembly inside: Node then needs no fetch of its own.
target_link_options(web_random_check PRIVATE -sENVIRONMENT=node -sSINGLE_FILE=1)
set_target_properties(web_random_check PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/checks)
