# Helpers shared by every folder of the build.

set(VQ_BUILD_DATE_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/VqBuildDate.cmake)

# Gives the target a private header <name>_build_date.h defining
# <NAME>_BUILD_DATE, the time of the build that made the target, in the form
# "Thursday October 15th 2015, 13:47:02 UTC". A small target rewrites the
# header on every build, so the files that include it are compiled again and
# the date is never that of an earlier build or of the configuration.
function(vq_build_date_header name)
  # A target name may hold dashes (trelk-dldr-api); the macro may not.
  string(TOUPPER ${name} upper)
  string(MAKE_C_IDENTIFIER ${upper} upper)
  set(header ${CMAKE_CURRENT_BINARY_DIR}/${name}_build_date.h)
  add_custom_target(${name}_build_date
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${header} -DMACRO=${upper}_BUILD_DATE -P ${VQ_BUILD_DATE_SCRIPT}
    BYPRODUCTS ${header}
    COMMENT "Stamping the build date of ${name}"
    VERBATIM)
  add_dependencies(${name} ${name}_build_date)
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

# vq_shared_library(<name> SOURCES ... [LIBS ...])
# A shared library whose public headers sit in its own folder. It gets an
# export header <name>_export.h with the macro <NAME>_EXPORT, and a private
# header <name>_build_date.h defining <NAME>_BUILD_DATE.
function(vq_shared_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES})
  string(TOUPPER ${name} upper)
  generate_export_header(${name} BASE_NAME ${name} EXPORT_MACRO_NAME ${upper}_EXPORT)
  vq_build_date_header(${name})
  target_include_directories(${name} PUBLIC
    ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
endfunction()

# vq_static_library(<name> SOURCES ... [LIBS ...])
# A static library of the application, with a private <name>_build_date.h.
function(vq_static_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  vq_build_date_header(${name})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
endfunction()

# vq_test(<module> SOURCES ... [LIBS ...] [ENV VAR=value ...] [OWN_MAIN])
# One GoogleTest executable per module, <module>_tests, each test case
# registered with CTest. Every test process gets its own empty HOME (see
# tests/common/TestMain.h), the offscreen Qt platform, and the paths of the
# fixtures and simulated devices as compile definitions. With OWN_MAIN the
# module's sources bring their own main function (one that calls
# vqtest::runTests with the application object the module needs).
function(vq_test module)
  cmake_parse_arguments(ARG "OWN_MAIN" "" "SOURCES;LIBS;ENV" ${ARGN})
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
      TIMEOUT 300
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;HOME=${CMAKE_BINARY_DIR}/test-home;${ARG_ENV}")
endfunction()
