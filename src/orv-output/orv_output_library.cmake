# orv_output_library(NAME OUTPUT_NAME file DIR subfolder DEFINE macro PREFIX prefix SOURCES ...)
#   One SDI output library as a shared object exporting only its C functions.
#   The shipped build and the simulated-card build share OUTPUT_NAME (and so
#   the soname); the latter goes to a subfolder of lib/ (bin/ on Windows).
#   Hidden visibility keeps our own symbols in; on ELF a version script also
#   keeps out the standard library's template instances, so that the dynamic
#   symbol table holds exactly the functions named PREFIX*.
function(orv_output_library name)
  cmake_parse_arguments(ARG "" "OUTPUT_NAME;DIR;DEFINE;PREFIX" "SOURCES" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES
    OUTPUT_NAME ${ARG_OUTPUT_NAME}
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib/${ARG_DIR}
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/${ARG_DIR}
    # The two builds' import libraries (Windows) share a name too.
    ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${ARG_DIR})
  if(WIN32)
    # orv_aja.dll, not MinGW's liborv_aja.dll: the name the cards' users know.
    set_target_properties(${name} PROPERTIES PREFIX "")
  endif()
  target_compile_definitions(${name} PRIVATE ${ARG_DEFINE})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE Threads::Threads)
  if(NOT WIN32 AND NOT APPLE)
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
    # CONFIGURE writes only when the text changed: a re-run of CMake relinks
    # nothing.
    file(CONFIGURE OUTPUT ${script} CONTENT "{\n  global: ${ARG_PREFIX}*;\n  local: *;\n};\n")
    target_link_options(${name} PRIVATE -Wl,--version-script=${script})
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${script})
  endif()
  orv_warnings(${name})
endfunction()

# orv_runs_on_simulated_cards(target)
#   A program linked against the simulated-card builds. On Windows a DLL is
#   found in the program's own folder before anywhere else, and bin/ holds
#   the shipped builds of the same names (beside orvane.exe), so the program
#   is put beside the simulated builds in bin/sim instead.
function(orv_runs_on_simulated_cards target)
  if(WIN32)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/sim)
  endif()
endfunction()
