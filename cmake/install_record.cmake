# SPDX-License-Identifier: MIT
# Run by `cmake --install` (cmake/Install.cmake includes it first): keeps a
# record of what this install puts into its prefix, so that the uninstall
# target (cmake/uninstall.cmake) can take all of it away again, whichever
# prefix it went to and however many installs there were:
#   - every file of every install step, the Qt builds' own installs included
#     (CMAKE_INSTALL_MANIFEST_FILES, to which those add their manifests);
#   - the folders the install created, which go again once they are empty;
#   - the caches it refreshed (the MIME database, the desktop database, the
#     gdk-pixbuf loaders cache), with the files of theirs that it created.
# The record is <build>/installed/<MD5 of the prefix>.cmake, merged with the
# one an earlier install into the same prefix left. An install into DESTDIR
# (a package's staging folder) keeps no record: the package manager removes
# what it installs.

# True when this install keeps a record.
function(dhtex_install_recording out)
  if("$ENV{DESTDIR}" STREQUAL "")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# Notes which of the folders DIRS (relative to the prefix, or absolute), their
# parents and the prefix itself do not exist yet.
function(dhtex_install_note_dirs)
  dhtex_install_recording(recording)
  if(NOT recording)
    return()
  endif()
  get_property(missing GLOBAL PROPERTY DHTEX_INSTALL_MISSING_DIRS)
  set(prefix "${CMAKE_INSTALL_PREFIX}")
  cmake_path(ABSOLUTE_PATH prefix NORMALIZE)
  string(REGEX REPLACE "(.)/$" "\\1" prefix "${prefix}")
  foreach(dir IN LISTS ARGN)
    cmake_path(ABSOLUTE_PATH dir BASE_DIRECTORY "${prefix}" NORMALIZE)
    string(REGEX REPLACE "(.)/$" "\\1" dir "${dir}")
    # (cmake_install.cmake sets no policies: no while(TRUE), no IN_LIST.)
    set(more 1)
    while(more)
      if(NOT IS_DIRECTORY "${dir}")
        list(APPEND missing "${dir}")
      endif()
      string(FIND "${dir}" "${prefix}/" at)
      if(dir STREQUAL prefix OR dir STREQUAL "/" OR NOT at EQUAL 0)
        set(more 0)
      endif()
      cmake_path(GET dir PARENT_PATH dir)
    endwhile()
  endforeach()
  list(REMOVE_DUPLICATES missing)
  set_property(GLOBAL PROPERTY DHTEX_INSTALL_MISSING_DIRS "${missing}")
endfunction()

# Everything under DIR, files and folders, in OUT.
function(dhtex_install_list_tree dir out)
  set(entries)
  if(IS_DIRECTORY "${dir}")
    file(GLOB_RECURSE entries LIST_DIRECTORIES TRUE "${dir}/*")
  endif()
  set(${out} "${entries}" PARENT_SCOPE)
endfunction()

# Before a cache tool runs on DIR: what DIR holds now.
function(dhtex_install_cache_before dir)
  dhtex_install_list_tree("${dir}" entries)
  string(MD5 key "${dir}")
  set_property(GLOBAL PROPERTY DHTEX_INSTALL_BEFORE_${key} "${entries}")
endfunction()

# After the cache tool KIND (mime, desktop or gdk-pixbuf; for gdk-pixbuf DIR
# is the gdk-pixbuf-query-loaders to run again) has refreshed DIR: notes the
# refresh and what it created there.
function(dhtex_install_cache_after kind dir)
  dhtex_install_recording(recording)
  if(NOT recording)
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY DHTEX_INSTALL_CACHES "${kind}=${dir}")
  if(kind STREQUAL "gdk-pixbuf")
    return()
  endif()
  string(MD5 key "${dir}")
  get_property(before GLOBAL PROPERTY DHTEX_INSTALL_BEFORE_${key})
  dhtex_install_list_tree("${dir}" after)
  if(before)
    list(REMOVE_ITEM after ${before})
  endif()
  set_property(GLOBAL APPEND PROPERTY DHTEX_INSTALL_GENERATED ${after})
endfunction()

# At the end of the install: writes the record, merged with an earlier one.
# FILES is every file the install steps installed.
function(dhtex_install_write_record records files)
  dhtex_install_recording(recording)
  if(NOT recording)
    message(STATUS "Installing into DESTDIR: no uninstall record is kept (the package manager removes the files).")
    return()
  endif()
  set(prefix "${CMAKE_INSTALL_PREFIX}")
  cmake_path(ABSOLUTE_PATH prefix NORMALIZE)
  string(REGEX REPLACE "(.)/$" "\\1" prefix "${prefix}")
  string(MD5 key "${prefix}")
  set(record "${records}/${key}.cmake")

  # What an earlier install into this prefix recorded.
  set(dhtex_files)
  set(dhtex_created)
  set(dhtex_caches)
  if(EXISTS "${record}")
    include("${record}")
  endif()

  # Created are the folders missing at the start that exist now, and the
  # caches' new files.
  get_property(missing GLOBAL PROPERTY DHTEX_INSTALL_MISSING_DIRS)
  foreach(dir IN LISTS missing)
    if(IS_DIRECTORY "${dir}")
      list(APPEND dhtex_created "${dir}")
    endif()
  endforeach()
  get_property(generated GLOBAL PROPERTY DHTEX_INSTALL_GENERATED)
  get_property(caches GLOBAL PROPERTY DHTEX_INSTALL_CACHES)
  list(APPEND dhtex_files ${files})
  list(APPEND dhtex_created ${generated})
  list(APPEND dhtex_caches ${caches})
  foreach(list dhtex_files dhtex_created dhtex_caches)
    list(REMOVE_DUPLICATES ${list})
  endforeach()

  set(text "# What `cmake --install` put into ${prefix}; the uninstall target removes it.\n")
  string(APPEND text "set(dhtex_prefix [==[${prefix}]==])\n")
  foreach(list dhtex_files dhtex_created dhtex_caches)
    string(APPEND text "set(${list}\n")
    foreach(entry IN LISTS ${list})
      string(APPEND text "  [==[${entry}]==]\n")
    endforeach()
    string(APPEND text ")\n")
  endforeach()
  file(WRITE "${record}" "${text}")
  message(STATUS "Recorded for the uninstall target: ${record}")
endfunction()
