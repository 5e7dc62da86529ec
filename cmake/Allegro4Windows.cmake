# Allegro 4.4.3.1 with AllegroGL for the Windows build, built from its source
# as static libraries, once per build folder. The source is pinned: the
# 4.4.3.1 tag of Allegro's repository, fetched by commit, or a local archive
# of it named by BITROT_ALLEGRO4_SOURCE, checked against its SHA-256.
include(ExternalProject)

set(BITROT_ALLEGRO4_SOURCE "$ENV{BITROT_ALLEGRO4_SOURCE}" CACHE FILEPATH
  "Archive of Allegro 4.4.3.1's source (git archive of tag 4.4.3.1); empty to fetch it")
set(allegro4_commit 8a386b2754608b66d46f10abf993abf8ab16902d)
set(allegro4_archive_sha256 ae45ba915a67d1a3be4fb6b09dcb251d296f09d29c96a76dc16d0f9e1d57d22c)

if(BITROT_ALLEGRO4_SOURCE)
  if(NOT EXISTS "${BITROT_ALLEGRO4_SOURCE}")
    message(FATAL_ERROR "BITROT_ALLEGRO4_SOURCE names ${BITROT_ALLEGRO4_SOURCE}, which does not exist")
  endif()
  set(allegro4_download URL "${BITROT_ALLEGRO4_SOURCE}" URL_HASH SHA256=${allegro4_archive_sha256})
else()
  set(allegro4_download GIT_REPOSITORY https://github.com/liballeg/allegro5.git GIT_TAG ${allegro4_commit})
endif()

find_program(BITROT_PATCH patch)
if(NOT BITROT_PATCH)
  message(FATAL_ERROR "patch not found: install the Debian package 'patch' (scripts/install-deps windows)")
endif()

set(allegro4_prefix ${CMAKE_BINARY_DIR}/allegro4)
set(allegro4_libs ${allegro4_prefix}/lib/liballeg.a ${allegro4_prefix}/lib/liballeggl.a)
set(allegro4_build_root ${CMAKE_BINARY_DIR}/allegro4-build)
# Where Allegro's source and build stand never reaches the exe. The maps are
# options of their own, read by Allegro's project() from this file, since a
# flags string is split at spaces and a folder's path may hold one.
set(allegro4_prefix_maps ${CMAKE_BINARY_DIR}/allegro4-prefix-maps.cmake)
file(WRITE ${allegro4_prefix_maps}
  "add_compile_options(\"-ffile-prefix-map=${allegro4_build_root}/src/allegro4=allegro\"\n"
  "  \"-ffile-prefix-map=${allegro4_build_root}/src/allegro4-build=allegro-build\")\n")
ExternalProject_Add(allegro4
  ${allegro4_download}
  PREFIX ${allegro4_build_root}
  PATCH_COMMAND ${CMAKE_COMMAND} -DPATCH=${BITROT_PATCH} -DPATCH_DIR=${CMAKE_CURRENT_LIST_DIR}/patches
    -P ${CMAKE_CURRENT_LIST_DIR}/ApplyPatches.cmake
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}
    -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_PROJECT_INCLUDE=${allegro4_prefix_maps}
    -DCMAKE_INSTALL_PREFIX=${allegro4_prefix}
    -DSHARED=OFF -DWANT_ALLEGROGL=ON
    -DWANT_EXAMPLES=OFF -DWANT_TOOLS=OFF -DWANT_TESTS=OFF -DWANT_DOCS=OFF
    -DWANT_LOADPNG=OFF -DWANT_LOGG=OFF -DWANT_JPGALLEG=OFF
  BUILD_BYPRODUCTS ${allegro4_libs}
  UPDATE_DISCONNECTED ON
  LOG_DOWNLOAD ON LOG_CONFIGURE ON LOG_BUILD ON LOG_INSTALL ON LOG_OUTPUT_ON_FAILURE ON)

# The patch step runs again when a patch is added or changed: its command
# names only the folder.
file(GLOB allegro4_patches CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/patches/*.patch)
ExternalProject_Add_StepDependencies(allegro4 patch ${allegro4_patches} ${CMAKE_CURRENT_LIST_DIR}/ApplyPatches.cmake)

# The headers' folder must exist before the libraries are built.
file(MAKE_DIRECTORY ${allegro4_prefix}/include)

# Allegro's static libraries and the Windows system libraries they call.
add_library(allegro4_windows INTERFACE)
add_dependencies(allegro4_windows allegro4)
target_include_directories(allegro4_windows SYSTEM INTERFACE ${allegro4_prefix}/include)
target_compile_definitions(allegro4_windows INTERFACE ALLEGRO_STATICLINK)
target_link_libraries(allegro4_windows INTERFACE
  ${allegro4_prefix}/lib/liballeggl.a ${allegro4_prefix}/lib/liballeg.a
  glu32 opengl32 dinput ddraw dxguid dsound winmm ole32 comdlg32 gdi32 user32 kernel32)
