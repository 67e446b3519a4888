# SPDX-License-Identifier: MIT
# Writes a gdk-pixbuf loaders cache for one module with gdk-pixbuf's own
# query tool, and fails if the tool could not load the module.
execute_process(COMMAND ${QUERY_LOADERS} ${MODULE} OUTPUT_VARIABLE cache ERROR_VARIABLE errors
                RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT cache MATCHES "\"tex\"")
  message(FATAL_ERROR "${QUERY_LOADERS} did not describe ${MODULE} (exit ${result}):\n${errors}")
endif()
file(WRITE ${OUTPUT}.tmp "${cache}")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
