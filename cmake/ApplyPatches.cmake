# Applies every PATCH_DIR/*.patch, in name order, to the current folder with
# PATCH, each once: one already applied is left as it is, so a build folder
# whose source has the earlier patches takes a new one cleanly.
file(GLOB patches "${PATCH_DIR}/*.patch")
list(SORT patches)
foreach(patch IN LISTS patches)
  execute_process(COMMAND "${PATCH}" -p1 --reverse --dry-run --force --silent --input "${patch}"
    RESULT_VARIABLE not_applied OUTPUT_QUIET ERROR_QUIET)
  if(not_applied)
    execute_process(COMMAND "${PATCH}" -p1 --forward --input "${patch}" RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "cannot apply ${patch}")
    endif()
  endif()
endforeach()
