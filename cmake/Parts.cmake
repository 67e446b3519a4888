# SPDX-License-Identifier: MIT
# The parts of the build besides the command line. Each part is a cache
# variable that is ON (built: what it needs must be found, or the configure
# fails naming what is missing), OFF (left out) or AUTO (the default: built
# when what it needs is found). The presets set every part ON, so that a
# machine lacking something fails loudly there instead of building less.

# Declares PART; the decision waits for dhtex_part_decide, once what the
# part needs has been looked for.
function(dhtex_part part description)
  set(${part} AUTO CACHE STRING "${description}: ON, OFF or AUTO (built when what it needs is found)")
  set_property(CACHE ${part} PROPERTY STRINGS AUTO ON OFF)
endfunction()

# Decides whether PART (LABEL names it for people) is built. The other
# arguments are pairs: a variable that is true when something the part needs
# was found, and what that is, with its Debian package. Sets PART to ON or
# OFF in the caller's scope and adds the outcome to the summary line.
function(dhtex_part_decide part label)
  set(missing)
  set(needs ${ARGN})
  while(needs)
    list(POP_FRONT needs found what)
    if(NOT ${found})
      list(APPEND missing "${what}")
    endif()
  endwhile()
  list(JOIN missing ", " missing_text)

  string(TOUPPER "${${part}}" request)
  if(request STREQUAL "AUTO")
    if(missing)
      set(built OFF)
      set(why "missing ${missing_text}")
    else()
      set(built ON)
    endif()
  elseif(request MATCHES "^(ON|YES|TRUE|Y|1)$")
    if(missing)
      message(FATAL_ERROR "${part} is ON, but ${label} needs what this machine lacks: ${missing_text}. "
                          "Install it (bash scripts/setup.sh installs everything), or configure with "
                          "-D${part}=OFF (or AUTO) to build without ${label}.")
    endif()
    set(built ON)
  elseif(request MATCHES "^(OFF|NO|FALSE|N|0)$")
    set(built OFF)
    set(why "${part}=OFF")
  else()
    message(FATAL_ERROR "${part} is '${${part}}': it takes ON, OFF or AUTO")
  endif()

  set(${part} ${built} PARENT_SCOPE)
  if(built)
    set_property(GLOBAL APPEND PROPERTY DHTEX_PARTS_BUILT "${label}")
  else()
    set_property(GLOBAL APPEND PROPERTY DHTEX_PARTS_LEFT_OUT "${label} (${why})")
  endif()
endfunction()

# Looks for programs, each given as NAME:DEBIAN_PACKAGE, and appends to the
# list NEEDS what dhtex_part_decide takes: the variable DHTEX_<NAME> that
# holds the program's path, and what the program is.
function(dhtex_find_programs needs)
  foreach(program ${ARGN})
    string(REPLACE ":" ";" program ${program})
    list(GET program 0 name)
    list(GET program 1 package)
    string(MAKE_C_IDENTIFIER ${name} variable)
    string(TOUPPER ${variable} variable)
    find_program(DHTEX_${variable} ${name})
    list(APPEND ${needs} DHTEX_${variable} "${name} (${package})")
  endforeach()
  set(${needs} ${${needs}} PARENT_SCOPE)
endfunction()

# One status line at the end of the configure: what is built, what is left
# out and why.
function(dhtex_parts_summary)
  get_property(built GLOBAL PROPERTY DHTEX_PARTS_BUILT)
  get_property(left_out GLOBAL PROPERTY DHTEX_PARTS_LEFT_OUT)
  if(NOT built)
    set(built "none")
  endif()
  if(NOT left_out)
    set(left_out "none")
  endif()
  list(JOIN built ", " built)
  list(JOIN left_out "; " left_out)
  message(STATUS "dhtex: optional parts built: ${built}. Left out: ${left_out}.")
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL dhtex_parts_summary)
