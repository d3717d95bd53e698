# Helpers shared by every native component: unit tests, tests run inside the
# namespace runner, benchmarks, and opting a directory out of the sanitizers.

include(GoogleTest)
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)

set(VELTO_NSRUN ${PROJECT_SOURCE_DIR}/tests/harness/nsrun CACHE INTERNAL "namespace runner")
set(VELTO_NSRUN_GTEST ${PROJECT_SOURCE_DIR}/tests/harness/nsrun-gtest CACHE INTERNAL
  "namespace runner of GoogleTest binaries, listing outside the namespace")
# nsrun's exit status without root: a test that runs through it sets this as
# its SKIP_RETURN_CODE.
set(VELTO_NSRUN_SKIP 77 CACHE INTERNAL "exit status of nsrun without root")
set(VELTO_STUBS_DIR ${PROJECT_SOURCE_DIR}/tests/harness/stubs CACHE INTERNAL "recording stand-ins")
# Debian's udev, unpacked (never installed) by the CTest fixture velto_udev for
# the tests that read generated rule files with the real udevadm.
set(VELTO_UDEV_DIR ${PROJECT_BINARY_DIR}/udev CACHE INTERNAL "Debian's udev unpacked for the tests")

# velto_gtest(<target>
#   COMPONENT <name>              CTest label of the component
#   SOURCES <files...>
#   [LIBS <libs...>]
#   [NS <nsrun options...>]       run the tests inside the namespace runner, label "ns";
#                                 skipped without root
#   [EMULATOR <command...>]       run (and list) the tests through this command, inside
#                                 the namespace runner when NS is given too
#   [ENVIRONMENT <VAR=value...>]  environment of every test
#   [LABELS <labels...>]
#   [TIMEOUT <seconds>])          each test fails once it runs this long
function(velto_gtest target)
  cmake_parse_arguments(A "" "COMPONENT;TIMEOUT" "SOURCES;LIBS;NS;EMULATOR;ENVIRONMENT;LABELS" ${ARGN})
  if(NOT A_COMPONENT)
    message(FATAL_ERROR "velto_gtest(${target}): COMPONENT is required")
  endif()
  add_executable(${target} ${A_SOURCES})
  target_link_libraries(${target} PRIVATE ${A_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  set(labels ${A_COMPONENT} ${A_LABELS})
  # gtest_discover_tests reads the emulator when it is called and lists the
  # tests through it at build time as well (nsrun-gtest lists them outside
  # the namespace).
  set(emulator)
  set(skip_property)
  set(timeout_property)
  if(A_TIMEOUT)
    set(timeout_property "TIMEOUT ${A_TIMEOUT}")
  endif()
  if(DEFINED A_NS OR "NS" IN_LIST ARGN)
    list(APPEND emulator ${VELTO_NSRUN_GTEST} ${A_NS} --)
    list(APPEND labels ns)
    set(skip_property "SKIP_RETURN_CODE ${VELTO_NSRUN_SKIP}")
  endif()
  list(APPEND emulator ${A_EMULATOR})
  if(emulator)
    set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "${emulator}")
  endif()
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 TEST_LIST ${target}_TESTS)
  # The discovery script flattens list-valued properties, so labels and the
  # environment are set by a second include that runs after it.
  set(props_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_props.cmake)
  file(WRITE ${props_file}
    "foreach(t IN LISTS ${target}_TESTS)\n"
    "  set_tests_properties(\"\${t}\" PROPERTIES LABELS [==[${labels}]==] ENVIRONMENT [==[${A_ENVIRONMENT}]==]\n"
    "    ${skip_property} ${timeout_property})\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${props_file})
endfunction()

# velto_benchmark(<target> SOURCES <files...> [LIBS <libs...>] [NS <nsrun options...>] [ARGS <args...>])
# Built only with VELTO_BENCH; "cmake --build . --target run-benchmarks" runs them all.
# A benchmark hands its figures to the shared report through
# velto_test/bench_figure.h; run-<target> reports them (tests/harness/bench_report.py).
function(velto_benchmark target)
  if(NOT VELTO_BENCH)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;NS;ARGS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${target} ${A_SOURCES})
  target_link_libraries(${target} PRIVATE ${A_LIBS} benchmark::benchmark Threads::Threads)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/harness/native/include)
  set(prefix)
  if(DEFINED A_NS OR "NS" IN_LIST ARGN)
    set(prefix ${VELTO_NSRUN} ${A_NS} --)
  endif()
  add_custom_target(run-${target}
    COMMAND ${CMAKE_COMMAND} -E env VELTO_BENCH_BUILD_TYPE=${CMAKE_BUILD_TYPE}
            /usr/bin/python3 -m tests.harness.bench_report run ${target} --
            ${prefix} $<TARGET_FILE:${target}> ${A_ARGS}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    DEPENDS ${target}
    USES_TERMINAL
    COMMENT "benchmark ${target}")
  if(NOT TARGET run-benchmarks)
    add_custom_target(run-benchmarks)
  endif()
  add_dependencies(run-benchmarks run-${target})
endfunction()

# Code loaded into another program's process (the database server) is built
# without sanitizers: call this at the top of that directory's CMakeLists.txt.
macro(velto_no_sanitize_directory)
  if(VELTO_SANITIZE)
    get_directory_property(_velto_opts COMPILE_OPTIONS)
    list(REMOVE_ITEM _velto_opts -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    set_directory_properties(PROPERTIES COMPILE_OPTIONS "${_velto_opts}")
    get_directory_property(_velto_opts LINK_OPTIONS)
    list(REMOVE_ITEM _velto_opts -fsanitize=address,undefined)
    set_directory_properties(PROPERTIES LINK_OPTIONS "${_velto_opts}")
  endif()
endmacro()
