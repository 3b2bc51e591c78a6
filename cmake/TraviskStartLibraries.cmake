# Fails when the program links FFmpeg at start: it is loaded when the first
# movie opens (src/playback/ffmpegLibrary.h), and linked it added its codec
# libraries' relocation to every start.
#   cmake -DPROGRAM=path/to/travisk -P TraviskStartLibraries.cmake
execute_process(COMMAND readelf --dynamic ${PROGRAM} OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "readelf could not read ${PROGRAM}")
endif()
string(REGEX MATCHALL "\\[lib(avformat|avcodec|avutil|swscale|swresample)[^]]*\\]" linked "${dynamic}")
if(linked)
  message(FATAL_ERROR "travisk links FFmpeg at start: ${linked}")
endif()
string(REGEX MATCHALL "NEEDED" needed "${dynamic}")
list(LENGTH needed count)
message(STATUS "travisk starts with ${count} libraries of its own and none of FFmpeg's")
