# Helpers that keep each library's CMakeLists to a line or two.
#
# orv_library(NAME [DEPS lib...] [SYSTEM target...])
#   One static library per folder of src/, made of every .cpp below it.
#   Sources are globbed so that adding a file needs no CMake edit.
#
# orv_tests(LIB [DEPS lib...] [EXCLUDE regex...])
#   One GoogleTest executable per library, made of every .cpp in tests/LIB
#   but those matching an EXCLUDE pattern (a test that needs a program of
#   its own, for instance one that replaces the global allocation functions).

function(orv_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
    -Wnon-virtual-dtor -Wcast-align -Wunused -Woverloaded-virtual -Wnull-dereference
    -Wimplicit-fallthrough -Wno-missing-field-initializers)
  if(ORV_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

function(orv_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;SYSTEM" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(WIN32)
    list(FILTER sources EXCLUDE REGEX "/posix/")
  else()
    list(FILTER sources EXCLUDE REGEX "/windows/")
  endif()
  if(NOT sources)
    # A library still being written: headers only, so far.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS} ${ARG_SYSTEM})
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} ${ARG_SYSTEM})
  orv_warnings(${name})
endfunction()

function(orv_tests lib)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(pattern ${ARG_EXCLUDE})
    list(FILTER sources EXCLUDE REGEX "${pattern}")
  endforeach()
  if(NOT sources)
    return()
  endif()
  set(target ${lib}-tests)
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE ${lib} orv-test-support ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  orv_warnings(${target})
  include(GoogleTest)
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "ORV_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
endfunction()
