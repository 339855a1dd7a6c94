# SPDX-License-Identifier: MIT
# Checks that the layers only point down: every quoted include of a core
# folder names a folder it may use, no include climbs with "../", and the
# core includes nothing but the standard library and itself. The public
# header (include/devex/devex.h) includes nothing of ours, and the examples
# only that header.
# Run as: cmake -DROOT=<source tree> -P layers_check.cmake
cmake_minimum_required(VERSION 3.25)
set(allowed_base base)
set(allowed_unpack base unpack)
set(allowed_archive base archive)
set(allowed_output base output)
set(allowed_driver base unpack archive output driver)
set(allowed_shell base unpack archive output driver shell)
set(allowed_api base unpack archive output driver devex)
set(allowed_include "")
set(allowed_examples devex)

set(failures "")
foreach(layer base unpack archive output driver shell api include examples)
  file(GLOB_RECURSE sources ${ROOT}/${layer}/*.cpp ${ROOT}/${layer}/*.h)
  foreach(source ${sources})
    file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include")
    foreach(line ${includes})
      if(line MATCHES "\"\\.\\./")
        list(APPEND failures "${source}: ${line}")
      elseif(line MATCHES "\"([a-z]+)/[^\"]*\"")
        set(folder ${CMAKE_MATCH_1})
        if(NOT folder IN_LIST allowed_${layer})
          list(APPEND failures "${source}: ${line}")
        endif()
      elseif(NOT layer STREQUAL "shell" AND line MATCHES "<Q")
        list(APPEND failures "${source}: ${line}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "includes against the layers:\n${text}")
endif()
