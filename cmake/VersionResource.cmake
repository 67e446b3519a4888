# SPDX-License-Identifier: MIT
# The VERSIONINFO resource of each Windows file (Explorer's Properties ->
# Details shows its version, product name and description), from the one
# version in project().
set(DHTEX_VERSION_QUAD ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0)
if(NOT PROJECT_VERSION_PATCH)
  set(DHTEX_VERSION_QUAD ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.0.0)
endif()
string(REPLACE "." "," DHTEX_VERSION_COMMAS ${DHTEX_VERSION_QUAD})

# Compiles a VERSIONINFO for TARGET, whose file is FILE_NAME, into it.
function(dhtex_version_resource target file_name description)
  set(DHTEX_FILE_NAME ${file_name})
  set(DHTEX_FILE_DESCRIPTION ${description})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(DHTEX_FILE_TYPE VFT_APP)
  else()
    set(DHTEX_FILE_TYPE VFT_DLL)
  endif()
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
