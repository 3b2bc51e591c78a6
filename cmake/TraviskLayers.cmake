# The layers in build order. A layer may link only layers listed before it, so
# a call upward has to go through an interface, a factory or a callback.
set(TRAVISK_LAYERS platform runtime render playback recording shell panels tools app)

# Off, every file has a compile command of its own, as a checker that reads
# one file at a time needs (scripts/tidy).
option(TRAVISK_UNITY_BUILD "Compile each layer's files in batches" ON)

# travisk_layer(<name> SOURCES ... [DEPENDS lower layers ...] [LIBS external ...])
function(travisk_layer name)
  cmake_parse_arguments(L "" "" "SOURCES;DEPENDS;LIBS" ${ARGN})
  list(FIND TRAVISK_LAYERS ${name} own)
  if(own EQUAL -1)
    message(FATAL_ERROR "${name} is not a layer")
  endif()
  foreach(dep IN LISTS L_DEPENDS)
    list(FIND TRAVISK_LAYERS ${dep} pos)
    if(pos EQUAL -1 OR NOT pos LESS own)
      message(FATAL_ERROR "layer ${name} may not link ${dep}: only layers before it")
    endif()
  endforeach()
  add_library(${name} STATIC ${L_SOURCES})
  # Each layer is built three times in CI (normal and two sanitizers): its
  # files compiled in batches share the parsing of the headers they include.
  if(TRAVISK_UNITY_BUILD)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${L_DEPENDS} ${L_LIBS})
endfunction()
