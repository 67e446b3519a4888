# SPDX-License-Identifier: MIT
# Every `cmake --install` of this tree keeps a record of what it put into its
# prefix (cmake/install_record.cmake), and the uninstall target takes it away
# again: `cmake --build <build> --target uninstall` for every prefix this tree
# installed into, `cmake -DRECORDS=<build>/installed -DPREFIX=P -P
# cmake/uninstall.cmake` for one. Included before the first install rule, so
# that its first step runs before all others.
include(GNUInstallDirs)
set(DHTEX_INSTALL_RECORDS ${CMAKE_BINARY_DIR}/installed)
install(CODE "
  include(\"${CMAKE_CURRENT_LIST_DIR}/install_record.cmake\")
  file(MAKE_DIRECTORY \"${DHTEX_INSTALL_RECORDS}\")
")

# DIRS (relative to the prefix) are folders that install rules put files
# into: the install notes which of them it creates, to remove them again.
function(dhtex_install_dirs)
  list(JOIN ARGN "\" \"" dirs)
  install(CODE "dhtex_install_note_dirs(\"${dirs}\")")
endfunction()

# The last step, after every other: the record.
function(dhtex_install_finish)
  install(CODE "dhtex_install_write_record(\"${DHTEX_INSTALL_RECORDS}\" \"\${CMAKE_INSTALL_MANIFEST_FILES}\")")
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL dhtex_install_finish)

add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DRECORDS=${DHTEX_INSTALL_RECORDS} -P ${CMAKE_CURRENT_LIST_DIR}/uninstall.cmake
  COMMENT "Removing what cmake --install put into each prefix"
  VERBATIM)
