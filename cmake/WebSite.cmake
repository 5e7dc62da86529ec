# The static site: the page and its scripts beside the game's script and
# WebAssembly, the web app manifest and icon, and the service worker that
# keeps them all for playing offline, sealed as one build; and a check, run
# under Node, that the emulation of musl's rand() is Emscripten's own.
foreach(file page.js page.css publish.js controls.js kept.js manifest.webmanifest runs.js runs.css)
  configure_file(${PROJECT_SOURCE_DIR}/web/${file} ${BITROT_WEB_SITE}/${file} COPYONLY)
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/assets/bitrot.png ${BITROT_WEB_SITE}/bitrot.png COPYONLY)
include(${CMAKE_CURRENT_LIST_DIR}/WebSiteFiles.cmake)
list(TRANSFORM BITROT_WEB_PAGE_FILES PREPEND ${BITROT_WEB_SITE}/ OUTPUT_VARIABLE web_page_paths)
set(sealed_files index.html runs.html sw.js)
list(TRANSFORM sealed_files PREPEND ${BITROT_WEB_SITE}/)
set(web_sources ${web_page_paths})
list(REMOVE_ITEM web_sources ${sealed_files})
add_custom_command(OUTPUT ${sealed_files}
  COMMAND ${CMAKE_COMMAND} -DSITE=${BITROT_WEB_SITE} -DSOURCE=${PROJECT_SOURCE_DIR}/web
    -DVERSION=${PROJECT_VERSION} -P ${PROJECT_SOURCE_DIR}/cmake/SealSite.cmake
  DEPENDS bitrot ${web_sources} ${PROJECT_SOURCE_DIR}/web/index.html ${PROJECT_SOURCE_DIR}/web/runs.html
    ${PROJECT_SOURCE_DIR}/web/sw.js.in ${PROJECT_SOURCE_DIR}/cmake/SealSite.cmake
    ${CMAKE_CURRENT_LIST_DIR}/WebSiteFiles.cmake
  COMMENT "Sealing the site: its pages' integrity digests and the service worker")
add_custom_target(web_sealed_site ALL DEPENDS ${BITROT_WEB_SITE}/sw.js)

# bitrot-VERSION-web.zip: the site in one folder, for any static host.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(web_folder bitrot-${PROJECT_VERSION}-web)
set(web_zip ${PROJECT_BINARY_DIR}/${web_folder}.zip)
add_custom_command(OUTPUT ${web_zip}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${PROJECT_BINARY_DIR}/web-stage
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/web-stage/${web_folder}
  COMMAND ${CMAKE_COMMAND} -E copy ${web_page_paths} ${BITROT_WEB_SITE}/sw.js ${PROJECT_BINARY_DIR}/web-stage/${web_folder}
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/reproducible-zip ${web_zip}
          ${PROJECT_BINARY_DIR}/web-stage ${web_folder}
  DEPENDS ${BITROT_WEB_SITE}/sw.js ${PROJECT_SOURCE_DIR}/tools/reproducible-zip
  COMMENT "Packing ${web_zip}")
add_custom_target(web_zip ALL DEPENDS ${web_zip})
# Both targets need the sealed pages: sealed once, by the first, else a
# parallel build runs the sealing twice at once over the same files.
add_dependencies(web_zip web_sealed_site)

add_executable(web_random_check ${PROJECT_SOURCE_DIR}/tests/web/random_check.cpp
  ${PROJECT_SOURCE_DIR}/tests/random_exactness.cpp)
target_include_directories(web_random_check PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(web_random_check PRIVATE bitrot_demo)
# One file, the WebAssembly inside: Node then needs no fetch of its own.
target_link_options(web_random_check PRIVATE -sENVIRONMENT=node -sSINGLE_FILE=1)
set_target_properties(web_random_check PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/checks)
