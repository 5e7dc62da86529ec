# Seals the site as one build. Its pages name the digest of every script,
# style sheet and the WebAssembly they load (subresource integrity), so a
# browser never runs a file of another build beside them; then the service
# worker is written with every file's digest, which it checks before it
# keeps them, and the build's id, a digest of them all.
#   cmake -DSITE=DIR -DSOURCE=WEB_SOURCE_DIR -DVERSION=X.Y.Z -P SealSite.cmake
include(${CMAKE_CURRENT_LIST_DIR}/WebSiteFiles.cmake)

# "sha256-" and the file's SHA-256 in base64, as a page's integrity
# attribute wants it.
function(integrity_of file out)
  file(SHA256 ${file} hex)
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  set(encoded "")
  # 32 bytes: ten groups of three, then two bytes padded with one "=".
  string(APPEND hex "00")
  foreach(offset RANGE 0 60 6)
    string(SUBSTRING ${hex} ${offset} 6 group)
    math(EXPR bits "0x${group}")
    foreach(shift 18 12 6 0)
      math(EXPR index "(${bits} >> ${shift}) & 63")
      string(SUBSTRING ${alphabet} ${index} 1 letter)
      string(APPEND encoded ${letter})
    endforeach()
  endforeach()
  string(SUBSTRING ${encoded} 0 43 encoded)
  set(${out} "sha256-${encoded}=" PARENT_SCOPE)
endfunction()

# Each file a page may name is @FILE_EXT_integrity@ there (page_js_integrity).
set(PROJECT_VERSION ${VERSION})
set(pages ${BITROT_WEB_PAGE_FILES})
list(FILTER pages INCLUDE REGEX "\\.html$")
set(named ${BITROT_WEB_PAGE_FILES})
list(REMOVE_ITEM named ${pages})
foreach(file IN LISTS named)
  string(MAKE_C_IDENTIFIER ${file} name)
  integrity_of(${SITE}/${file} ${name}_integrity)
endforeach()
foreach(page IN LISTS pages)
  configure_file(${SOURCE}/${page} ${SITE}/${page} @ONLY)
endforeach()

set(digests "")
set(listed "")
foreach(file IN LISTS BITROT_WEB_PAGE_FILES)
  file(SHA256 ${SITE}/${file} digest)
  string(APPEND digests "${digest} ${file}\n")
  list(APPEND listed "['${file}', '${digest}']")
endforeach()
string(SHA256 BITROT_SITE_DIGEST "${digests}")
string(SUBSTRING ${BITROT_SITE_DIGEST} 0 16 BITROT_SITE_DIGEST)
list(JOIN listed ",\n  " BITROT_SITE_FILES)
configure_file(${SOURCE}/sw.js.in ${SITE}/sw.js @ONLY)
