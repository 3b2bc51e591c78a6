# Checks that no source of a layer includes a header of a layer after it in
# TRAVISK_LAYERS: the link rule alone lets a header-only upward use slip by.
#
# At configure time: include() this file and call travisk_check_layer_includes(<src root>).
# As a test: cmake -DTRAVISK_SOURCE_ROOT=<src root> -P TraviskLayerIncludes.cmake
# Each violation is reported as "<layer>/<file>:<line> includes <header>".
include(${CMAKE_CURRENT_LIST_DIR}/TraviskLayers.cmake)

function(travisk_check_layer_includes given)
  get_filename_component(root "${given}" ABSOLUTE)
  if(NOT IS_DIRECTORY "${root}")
    message(FATAL_ERROR "no source folder ${root}")
  endif()
  set(violations "")
  foreach(layer IN LISTS TRAVISK_LAYERS)
    list(FIND TRAVISK_LAYERS ${layer} own)
    file(GLOB_RECURSE sources RELATIVE ${root} ${root}/${layer}/*.h ${root}/${layer}/*.hpp ${root}/${layer}/*.cpp)
    foreach(source IN LISTS sources)
      file(STRINGS ${root}/${source} lines)
      set(number 0)
      foreach(line IN LISTS lines)
        math(EXPR number "${number} + 1")
        if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*[\"<]([A-Za-z_]+)/([^\">]+)[\">]")
          continue()
        endif()
        list(FIND TRAVISK_LAYERS ${CMAKE_MATCH_1} target)
        if(target GREATER own)
          string(APPEND violations "  ${source}:${number} includes ${CMAKE_MATCH_1}/${CMAKE_MATCH_2}\n")
        endif()
      endforeach()
    endforeach()
  endforeach()
  if(violations)
    message(FATAL_ERROR "a layer includes a header of a layer after it (order: ${TRAVISK_LAYERS}):\n${violations}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND TRAVISK_SOURCE_ROOT)
  travisk_check_layer_includes(${TRAVISK_SOURCE_ROOT})
endif()
