# velto_man_page(<name>
#   SECTION <n>
#   DESCRIPTION <text>             the NAME line's text after the program name
#   COMMAND <command line>         one argument: the program as a shell runs it
#   [VERSION <text>]               the version line, for a program without --version
#   [HELP_FILTER <sed script>]     rewrites the --help text before help2man reads it
#   [ENVIRONMENT <VAR=value...>]   for the program's runs
#   [DEPENDS <files or targets...>])
# Writes the manual page <name>.<n> at build time from the program's own
# --help (and --version) with help2man, and installs it into the section's
# folder of the manual.
find_program(VELTO_HELP2MAN help2man REQUIRED)

function(velto_man_page name)
  cmake_parse_arguments(A "" "SECTION;DESCRIPTION;COMMAND;VERSION;HELP_FILTER" "ENVIRONMENT;DEPENDS" ${ARGN})
  set(page ${CMAKE_CURRENT_BINARY_DIR}/${name}.${A_SECTION})
  set(version_option)
  if(A_VERSION)
    set(version_option --version-string=${A_VERSION})
  endif()
  # help2man hands the option to a shell after the program: a filter is a pipe.
  set(help_option --help-option=--help)
  if(A_HELP_FILTER)
    set(help_option "--help-option=--help | sed -e '${A_HELP_FILTER}'")
  endif()
  # LC_ALL=C: the untranslated help, whatever the builder's locale.
  add_custom_command(OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C ${A_ENVIRONMENT}
            ${VELTO_HELP2MAN} --no-info --section=${A_SECTION} --name=${A_DESCRIPTION}
            ${help_option} ${version_option} --output=${page} ${A_COMMAND}
    DEPENDS ${A_DEPENDS}
    COMMENT "Manual page ${name}(${A_SECTION})"
    VERBATIM)
  add_custom_target(${name}-man-page ALL DEPENDS ${page})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${A_SECTION})
endfunction()
