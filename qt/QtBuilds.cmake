# SPDX-License-Identifier: MIT
# The Qt image-format plug-in, built from qt/ once for Qt 5 (KDE Plasma on
# Debian 12) and once for Qt 6 when it is installed, each in a build tree of
# its own (both define Qt::Core); their tests run in this tree's ctest.
include(ExternalProject)

find_program(DHTEX_QMAKE5 NAMES qmake qmake-qt5 HINTS /usr/lib/qt5/bin)
find_program(DHTEX_QMAKE6 NAMES qmake6 qmake HINTS /usr/lib/qt6/bin)
if(NOT DHTEX_QMAKE5)
  message(FATAL_ERROR "Qt 5 not found (qtbase5-dev); -DDHTEX_QT_PLUGINS=OFF builds without the Qt plug-ins")
endif()
set(qt_majors 5)
if(DHTEX_QMAKE6)
  list(APPEND qt_majors 6)
else()
  message(STATUS "Qt 6 not found (qt6-base-dev): only the Qt 5 plug-in is built")
endif()

# Gwenview and Dolphin load an uninstrumented process's plug-ins: no desktop
# tests in a sanitizer build.
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  set(desktop_tests OFF)
else()
  set(desktop_tests ON)
endif()

set(install_test_arguments)
set(qt_test_include ${CMAKE_BINARY_DIR}/qt-tests.cmake)
file(WRITE ${qt_test_include} "# The Qt plug-in builds' tests (written by qt/QtBuilds.cmake).\n")
foreach(major IN LISTS qt_majors)
  set(binary_dir ${CMAKE_BINARY_DIR}/qt${major})
  ExternalProject_Add(qt${major}_plugin
    SOURCE_DIR ${PROJECT_SOURCE_DIR}/qt
    BINARY_DIR ${binary_dir}
    CMAKE_ARGS -G Ninja -DDHTEX_QT_MAJOR=${major} -DDHTEX_CLI=$<TARGET_FILE:dhtex>
               -DDHTEX_BUILD_TESTS=${DHTEX_BUILD_TESTS}
               -DDHTEX_KIO_THUMBNAILER=${DHTEX_KIO_THUMBNAILER}
               -DDHTEX_DESKTOP_TESTS=$<IF:$<BOOL:${desktop_tests}>,$<IF:$<EQUAL:${major},5>,ON,OFF>,OFF>
    CMAKE_CACHE_ARGS -DCMAKE_BUILD_TYPE:STRING=${CMAKE_BUILD_TYPE}
                     -DCMAKE_CXX_COMPILER:FILEPATH=${CMAKE_CXX_COMPILER}
                     -DCMAKE_CXX_FLAGS:STRING=${CMAKE_CXX_FLAGS}
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    DEPENDS dhtex)
  file(APPEND ${qt_test_include} "
if(EXISTS \"${binary_dir}/CTestTestfile.cmake\")
  subdirs(\"${binary_dir}\")
else()
  add_test(qt${major}_plugin_built /bin/sh -c \"echo 'the Qt ${major} plug-in build is missing: build this tree first'; exit 1\")
endif()
")
  # KDE's thumbnail creator comes with the Qt 5 build only (KF5).
  if(major EQUAL 5 AND DHTEX_KIO_THUMBNAILER)
    set(creator_tests ${binary_dir}/tests/qt_thumbnail_creator_tests)
  else()
    set(creator_tests -)
  endif()
  list(APPEND install_test_arguments ${DHTEX_QMAKE${major}} ${binary_dir}/tests/qt_reader_tests ${creator_tests})
  set(thumbnails_too "")
  if(major EQUAL 5 AND DHTEX_KIO_THUMBNAILER)
    set(thumbnails_too " (and Dolphin makes their thumbnails)")
  endif()
  # `cmake --install` of this tree installs the plug-in too, under the same
  # prefix (DESTDIR comes through the environment); its files join this
  # install's manifest, and so its record for the uninstall target.
  # Installs into other prefixes at the same time (tests) take turns here, since
  # each rewrites the Qt build's install_manifest.txt.
  install(CODE "
    file(LOCK \"${binary_dir}/install.lock\" GUARD PROCESS TIMEOUT 300)
    file(STRINGS \"${binary_dir}/CMakeCache.txt\" qt_plugin_dir REGEX \"^DHTEX_QT_PLUGIN_INSTALL_DIR:\")
    string(REGEX REPLACE \"^[^=]*=\" \"\" qt_plugin_dir \"\${qt_plugin_dir}\")
    dhtex_install_note_dirs(\"\${qt_plugin_dir}/imageformats\" \"\${qt_plugin_dir}/kf5/thumbcreator\")
    execute_process(COMMAND \"${CMAKE_COMMAND}\" --install \"${binary_dir}\" --prefix \"\${CMAKE_INSTALL_PREFIX}\"
                    RESULT_VARIABLE qt_install_result)
    if(qt_install_result)
      message(FATAL_ERROR \"installing the Qt ${major} plug-in failed\")
    endif()
    file(STRINGS \"${binary_dir}/install_manifest.txt\" qt_installed)
    file(LOCK \"${binary_dir}/install.lock\" RELEASE)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \${qt_installed})
    execute_process(COMMAND \"${DHTEX_QMAKE${major}}\" -query QT_INSTALL_PLUGINS OUTPUT_VARIABLE qt_own_plugins
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(qt_installed_plugins \"\${qt_plugin_dir}\")
    cmake_path(ABSOLUTE_PATH qt_installed_plugins BASE_DIRECTORY \"\${CMAKE_INSTALL_PREFIX}\" NORMALIZE)
    string(REGEX REPLACE \"(.)/$\" \"\\\\1\" qt_installed_plugins \"\${qt_installed_plugins}\")
    if(NOT qt_installed_plugins STREQUAL qt_own_plugins)
      message(STATUS \"Qt ${major} looks for plug-ins in \${qt_own_plugins}, not \${qt_installed_plugins}: \"
                     \"Qt ${major} programs open textures${thumbnails_too} from this prefix only with \"
                     \"QT_PLUGIN_PATH=\${qt_installed_plugins}\")
    endif()
  ")
endforeach()
if(NOT DHTEX_BUILD_TESTS)
  return()
endif()
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES ${qt_test_include})

add_test(NAME qt_plugins_install
         COMMAND ${PROJECT_SOURCE_DIR}/qt/tests/install_test.sh ${CMAKE_COMMAND} ${CMAKE_BINARY_DIR}
                 ${CMAKE_BINARY_DIR}/qt-install-test ${install_test_arguments})
set_tests_properties(qt_plugins_install PROPERTIES LABELS qt TIMEOUT 300)
