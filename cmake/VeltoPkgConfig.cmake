# velto_pkg_config(<target>
#   NAME <name>                    file name (<name>.pc) and package name
#   DESCRIPTION <text>
#   [REQUIRES <packages...>]       what the public headers need
#   [REQUIRES_PRIVATE <packages...>]
#   [LIBS <flags...>]              more libraries a program must link
#   [LIBS_PRIVATE <flags...>]
#   [CFLAGS <flags...>])           more compiler flags the headers need
# Writes <name>.pc for the shared library <target>, with the library's own
# version, and installs it into the multiarch pkgconfig folder.
function(velto_pkg_config target)
  cmake_parse_arguments(A "" "NAME;DESCRIPTION" "REQUIRES;REQUIRES_PRIVATE;LIBS;LIBS_PRIVATE;CFLAGS" ${ARGN})
  get_target_property(version ${target} VERSION)
  foreach(field REQUIRES REQUIRES_PRIVATE LIBS LIBS_PRIVATE CFLAGS)
    string(JOIN " " ${field} ${A_${field}})
  endforeach()
  set(libs "-L\${libdir} -l$<TARGET_FILE_BASE_NAME:${target}>")
  if(LIBS)
    string(APPEND libs " ${LIBS}")
  endif()
  set(cflags "-I\${includedir}")
  if(CFLAGS)
    string(APPEND cflags " ${CFLAGS}")
  endif()
  set(pc ${CMAKE_CURRENT_BINARY_DIR}/${A_NAME}.pc)
  file(GENERATE OUTPUT ${pc} CONTENT
"prefix=${CMAKE_INSTALL_PREFIX}
libdir=\${prefix}/${CMAKE_INSTALL_LIBDIR}
includedir=\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}

Name: ${A_NAME}
Description: ${A_DESCRIPTION}
Version: ${version}
Requires: ${REQUIRES}
Requires.private: ${REQUIRES_PRIVATE}
Libs: ${libs}
Libs.private: ${LIBS_PRIVATE}
Cflags: ${cflags}
")
  install(FILES ${pc} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()
