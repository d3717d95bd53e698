# velto_man_page(<name>
#   SECTION <n>
#   DESCRIPTION <text>             the NAME line's text after the program name
#   COMMAND <command line>         one argument: the program as a shell runs it
#   [NESTED_BLOCK <heading> <section>]
#                                  the --help block from the line <heading> to
#                                  the next empty line becomes the page's
#                                  section <section>, its entries nested by
#                                  their indentation (help2man flattens them)
#   [INCLUDE <files...>]           help2man include files: sections the help
#                                  lacks (FILES, EXIT STATUS, SEE ALSO)
#   [ENVIRONMENT <VAR=value...>]   for the program's runs
#   [DEPENDS <files or targets...>])
# Writes the manual page <name>.<n> at build time from the program's own
# --help and --version with help2man, and installs it into the section's
# folder of the manual.
find_program(VELTO_HELP2MAN help2man REQUIRED)
set(VELTO_HELP_BLOCK_TO_MAN ${CMAKE_CURRENT_LIST_DIR}/help_block_to_man.py)
# The centre of the page's header: short enough that the header of the longest
# program name stays whole on an 80-column terminal.
set(VELTO_MAN_MANUAL "System Manager's Manual")

function(velto_man_page name)
  cmake_parse_arguments(A "" "SECTION;DESCRIPTION;COMMAND"
    "NESTED_BLOCK;INCLUDE;ENVIRONMENT;DEPENDS" ${ARGN})
  set(page ${CMAKE_CURRENT_BINARY_DIR}/${name}.${A_SECTION})
  # LC_ALL=C: the untranslated help, whatever the builder's locale.
  set(run_env ${CMAKE_COMMAND} -E env LC_ALL=C ${A_ENVIRONMENT})
  set(include_options)
  foreach(file IN LISTS A_INCLUDE)
    list(APPEND include_options --include=${file})
  endforeach()
  # help2man reads a synopsis only from "Usage: <program> ..." on one line and
  # options only under "Options:": the help's own spellings ("Usage:" on a
  # line of its own, "usage:", "Option:", "options:") are put in that form on
  # the way, so the page gets its SYNOPSIS and OPTIONS sections. help2man
  # hands the option to a shell after the program: the help reaches it
  # through a pipe.
  set(help_filter [=[sed -e 's/^usage:/Usage:/' -e '/^Usage:$/N' -e 's/^Usage:\n/Usage: /' -e 's/^[Oo]ptions\?:$/Options:/']=])
  set(nested_command)
  if(A_NESTED_BLOCK)
    list(GET A_NESTED_BLOCK 0 heading)
    list(GET A_NESTED_BLOCK 1 section)
    set(nested ${CMAKE_CURRENT_BINARY_DIR}/${name}-nested.h2m)
    separate_arguments(program UNIX_COMMAND "${A_COMMAND}")
    set(nested_command COMMAND ${run_env} /usr/bin/python3 ${VELTO_HELP_BLOCK_TO_MAN}
      ${heading} ${section} ${nested} ${program} --help)
    # First: the sections of no fixed place follow the order they are read in.
    list(PREPEND include_options --include=${nested})
    # The block leaves the help that help2man reads.
    string(PREPEND help_filter "sed -e '/^${heading}$/,/^$/d' | ")
  endif()
  set(help_option "--help-option=--help | ${help_filter}")
  add_custom_command(OUTPUT ${page}
    ${nested_command}
    COMMAND ${run_env} ${VELTO_HELP2MAN} --no-info --section=${A_SECTION} --name=${A_DESCRIPTION}
            --manual=${VELTO_MAN_MANUAL} ${help_option} ${include_options} --output=${page} ${A_COMMAND}
    DEPENDS ${A_DEPENDS} ${A_INCLUDE} ${VELTO_HELP_BLOCK_TO_MAN}
    COMMENT "Manual page ${name}(${A_SECTION})"
    VERBATIM)
  add_custom_target(${name}-man-page ALL DEPENDS ${page})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${A_SECTION})
endfunction()
