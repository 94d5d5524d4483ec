# Helpers shared by every folder of the build.

# The build date every shared library reports, in the form
# "Thursday October 15th 2015, 13:47:02 UTC". It is taken when the build is
# configured, which for a fresh build is the moment it is built.
function(vq_compute_build_date out)
  string(TIMESTAMP weekday "%A" UTC)
  string(TIMESTAMP month "%B" UTC)
  string(TIMESTAMP day "%d" UTC)
  string(TIMESTAMP rest "%Y, %H:%M:%S" UTC)
  math(EXPR day "${day}")
  math(EXPR lastDigit "${day} % 10")
  set(suffix "th")
  if(NOT (day GREATER_EQUAL 11 AND day LESS_EQUAL 13))
    if(lastDigit EQUAL 1)
      set(suffix "st")
    elseif(lastDigit EQUAL 2)
      set(suffix "nd")
    elseif(lastDigit EQUAL 3)
      set(suffix "rd")
    endif()
  endif()
  set(${out} "${weekday} ${month} ${day}${suffix} ${rest} UTC" PARENT_SCOPE)
endfunction()
vq_compute_build_date(VQ_BUILD_DATE)

# Writes <name>_build_date.h defining <NAME>_BUILD_DATE into the current
# binary folder, which the target sees as an include folder.
function(vq_build_date_header name)
  string(TOUPPER ${name} upper)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${name}_build_date.h.in
    "#pragma once\n#define ${upper}_BUILD_DATE \"@VQ_BUILD_DATE@\"\n")
  configure_file(${CMAKE_CURRENT_BINARY_DIR}/${name}_build_date.h.in
    ${CMAKE_CURRENT_BINARY_DIR}/${name}_build_date.h @ONLY)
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
