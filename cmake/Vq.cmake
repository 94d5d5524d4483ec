# Helpers shared by every folder of the build.

set(VQ_BUILD_DATE_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/VqBuildDate.cmake)

# Gives the target a private header <name>_build_date.h defining
# <NAME>_BUILD_DATE, the time of the build that last linked the target for a
# change, in the form "Thursday October 15th 2015, 13:47:02 UTC". The date is
# a generated source that depends on every object of the target (and on the
# files given after the name): a build that compiles none of them again
# leaves the date, the target and everything linked with it as they are,
# while a change that reaches any object stamps a new date into the relinked
# target. The date is compiled into a small static library of its own that
# the target links by its path: were it a source of the target, or a target
# it names, every object of the target would wait for the date, which waits
# for those objects. A static library links it PUBLIC, to hand it on to
# whoever links the library; a shared library PRIVATE.
#   vq_build_date(<name> PUBLIC|PRIVATE [files...])
function(vq_build_date name scope)
  # A target name may hold dashes (trelk-dldr-api); the macro may not.
  string(TOUPPER ${name} upper)
  string(MAKE_C_IDENTIFIER ${upper} upper)
  string(MAKE_C_IDENTIFIER ${name} symbol)
  set(symbol vq_build_date_${symbol})
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${name}_build_date)
  set(header ${CMAKE_CURRENT_BINARY_DIR}/${name}_build_date.h)
  set(source ${dir}/${name}_build_date.cpp)
  set(library ${dir}/${CMAKE_STATIC_LIBRARY_PREFIX}${name}_build_date${CMAKE_STATIC_LIBRARY_SUFFIX})
  # Written at configure time, and only when its text changes.
  file(CONFIGURE OUTPUT ${header} CONTENT
    "#pragma once\n// The time of the build that last linked ${name} for a change.\nextern const char ${symbol}[];\n#define ${upper}_BUILD_DATE ${symbol}\n")
  add_custom_command(OUTPUT ${source}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${source} -DSYMBOL=${symbol} -P ${VQ_BUILD_DATE_SCRIPT}
    DEPENDS ${VQ_BUILD_DATE_SCRIPT} "$<TARGET_OBJECTS:${name}>" ${ARGN}
    COMMENT "Stamping the build date of ${name}"
    VERBATIM)
  add_library(${name}_build_date STATIC EXCLUDE_FROM_ALL ${source})
  set_target_properties(${name}_build_date PROPERTIES
    ARCHIVE_OUTPUT_DIRECTORY ${dir} AUTOMOC OFF AUTORCC OFF AUTOUIC OFF)
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_BINARY_DIR})
  # By path, so that neither target waits for the other as a whole.
  target_link_libraries(${name} ${scope} ${library})
endfunction()

# vq_shared_library(<name> SOURCES ... [LIBS ...])
# A shared library whose public headers sit in its own folder. It gets an
# export header <name>_export.h with the macro <NAME>_EXPORT, and a private
# header <name>_build_date.h defining <NAME>_BUILD_DATE (vq_build_date).
function(vq_shared_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES})
  string(TOUPPER ${name} upper)
  generate_export_header(${name} BASE_NAME ${name} EXPORT_MACRO_NAME ${upper}_EXPORT)
  vq_build_date(${name} PRIVATE)
  target_include_directories(${name} PUBLIC
    ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
endfunction()

# vq_static_library(<name> SOURCES ... [LIBS ...] [DATE_WATCH files...])
# A static library of the application, with a private <name>_build_date.h
# whose date also moves when one of the DATE_WATCH files changes.
function(vq_static_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PRIVATE_LIBS;DATE_WATCH" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  vq_build_date(${name} PUBLIC ${ARG_DATE_WATCH})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
endfunction()

# vq_test(<module> SOURCES ... [LIBS ...] [ENV VAR=value ...] [OWN_MAIN] [SERIAL] [TIMEOUT seconds])
# One GoogleTest executable per module, <module>_tests, each test case
# registered with CTest. Every test process gets its own empty HOME (see
# tests/common/TestMain.h), the offscreen Qt platform, and the paths of the
# fixtures and simulated devices as compile definitions. With OWN_MAIN the
# module's sources bring their own main function (one that calls
# vqtest::runTests with the application object the module needs). TIMEOUT
# (1200 s unless given) is each test's hang guard: at least ten times what
# the module's longest test takes on a quiet machine. SERIAL runs the module's
# tests while no other test runs (for tests that build the project).
function(vq_test module)
  cmake_parse_arguments(ARG "OWN_MAIN;SERIAL" "TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 1200)
  endif()
  set(target ${module}_tests)
  add_executable(${target} ${ARG_SOURCES})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(ARG_OWN_MAIN)
    target_link_libraries(${target} PRIVATE vq_test_support ${ARG_LIBS})
  else()
    target_link_libraries(${target} PRIVATE vq_test_main ${ARG_LIBS})
  endif()
  target_compile_definitions(${target} PRIVATE
    VQ_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures"
    VQ_SIM_DIR_SOURCE="${PROJECT_SOURCE_DIR}/tests/sim"
    VQ_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/test-home)
  gtest_discover_tests(${target}
    TEST_PREFIX "${module}."
    NO_PRETTY_VALUES
    DISCOVERY_TIMEOUT 120
    PROPERTIES
      TIMEOUT ${ARG_TIMEOUT}
      RUN_SERIAL ${ARG_SERIAL}
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;HOME=${CMAKE_BINARY_DIR}/test-home;${ARG_ENV}")
endfunction()
