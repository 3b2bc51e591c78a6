# cmake -DBUILD_DIR=<build tree> -DPREFIX=<empty folder> -DAPP_ID=<id> -P TraviskInstallCheck.cmake
# Installs the built program under PREFIX and checks what a desktop finds
# there: the program, its desktop entry and metainfo (each passing its
# validator) and the icon at every size of the hicolor theme.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE error)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (is travisk built?): ${error}")
endif()
set(expected bin/travisk share/applications/${APP_ID}.desktop share/metainfo/${APP_ID}.metainfo.xml)
foreach(side 16 24 32 48 64 128 256)
  list(APPEND expected share/icons/hicolor/${side}x${side}/apps/${APP_ID}.png)
endforeach()
foreach(file IN LISTS expected)
  if(NOT EXISTS ${PREFIX}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
file(STRINGS ${PREFIX}/share/applications/${APP_ID}.desktop exec REGEX "^Exec=")
if(NOT exec STREQUAL "Exec=travisk")
  message(FATAL_ERROR "the desktop entry starts '${exec}', not the program without arguments")
endif()
foreach(check "desktop-file-validate;${PREFIX}/share/applications/${APP_ID}.desktop"
              "appstreamcli;validate;--no-net;${PREFIX}/share/metainfo/${APP_ID}.metainfo.xml")
  execute_process(COMMAND ${check} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${check}:\n${output}")
  endif()
endforeach()
message(STATUS "installed and valid under ${PREFIX}")
