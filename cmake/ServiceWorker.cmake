# Writes the site's service worker: the files it keeps for playing offline
# and the build's id, a digest of those files, so that every build that
# changes one of them gives the browser a new worker to install.
#   cmake -DSITE=DIR -DTEMPLATE=sw.js.in -P ServiceWorker.cmake
include(${CMAKE_CURRENT_LIST_DIR}/WebSiteFiles.cmake)
set(digests "")
set(listed "")
foreach(file IN LISTS BITROT_WEB_PAGE_FILES)
  file(SHA256 ${SITE}/${file} digest)
  string(APPEND digests "${digest} ${file}\n")
  list(APPEND listed "'${file}'")
endforeach()
string(SHA256 BITROT_SITE_DIGEST "${digests}")
string(SUBSTRING ${BITROT_SITE_DIGEST} 0 16 BITROT_SITE_DIGEST)
list(JOIN listed ", " BITROT_SITE_FILES)
configure_file(${TEMPLATE} ${SITE}/sw.js @ONLY)
