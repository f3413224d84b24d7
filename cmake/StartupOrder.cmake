# SPDX-License-Identifier: GPL-2.0-or-later
# The functions that run at start sit together at the head of the program's text, so that a
# start maps a few blocks of the program file instead of most of it (the kernel maps the
# blocks around each page first run). Every function is compiled into a section of its own,
# and the program (and the gtk module) is linked with the linker's own default script for the
# same flags, taken from the linker (--verbose) when the build is configured, into whose .text
# the sections of the functions listed in cmake/startup-functions.txt (the module's:
# startup-functions-gtk.txt) come first, in the list's order. Everything else is the default
# layout (PIE, separate code, and any RELRO or BIND_NOW the flags ask for unchanged; one .text
# section, so that profilers still find every function). A listed function that no longer
# exists matches nothing, which costs only the grouping: after each link the build counts the
# listed functions the file still has and warns when many are gone. Where the linker gives no
# such script (or in the sanitizer and fuzzing builds) the files link as before, unordered.
set(capx_startup_order OFF)
option(CAPX_STARTUP_ORDER "Place the functions that run at start together" ON)
if(CAPX_STARTUP_ORDER AND NOT CAPX_SANITIZE AND NOT CAPX_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(capx_startup_order ON)
  add_compile_options(-ffunction-sections)
endif()

# The default linker script for KIND (EXE or MODULE) with the build's flags in OUT, empty when
# the linker prints none or it has no .text section of the expected form.
function(capx_default_script kind out)
  separate_arguments(flags UNIX_COMMAND "${CMAKE_${kind}_LINKER_FLAGS}")
  if(kind STREQUAL "MODULE")
    list(APPEND flags -shared)
  endif()
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${flags} -x c++ /dev/null -Wl,--verbose -o /dev/null
    OUTPUT_VARIABLE verbose ERROR_QUIET)
  string(REGEX MATCH "\n=+\n(.*)\n=+\n" script "${verbose}")
  set(script "${CMAKE_MATCH_1}")
  if(NOT script MATCHES "\n  \\.text +:\n  {\n")
    set(script "")
  endif()
  set(${out} "${script}" PARENT_SCOPE)
endfunction()

# Links target with the functions of cmake/LIST first, and checks the list after each link.
function(capx_startup_order target list)
  if(NOT capx_startup_order)
    return()
  endif()
  get_target_property(type ${target} TYPE)
  set(kind EXE)
  if(type STREQUAL "MODULE_LIBRARY")
    set(kind MODULE)
  endif()
  capx_default_script(${kind} script)
  if(script STREQUAL "")
    message(STATUS "The linker gives no default script: ${target} links unordered")
    return()
  endif()
  set(source ${PROJECT_SOURCE_DIR}/cmake/${list})
  file(STRINGS ${source} functions REGEX "^[A-Za-z0-9_.$]+$")
  # The C run-time's own code (_start, and the calls around the constructors and at exit),
  # main and the static constructors first (the compiler's start-up sections), then the list;
  # a complete-object constructor or destructor (C1, D1) is an alias of the base-object one
  # (C2, D2), whose section holds both.
  set(sections "    *crt1.o(.text .text.*)\n    *crti.o(.text .text.*)\n    *crtbegin*.o(.text .text.*)\n")
  string(APPEND sections "    *crtend*.o(.text .text.*)\n    *crtn.o(.text .text.*)\n")
  string(APPEND sections "    *(.text.startup .text.startup.*)\n")
  foreach(f IN LISTS functions)
    string(APPEND sections "    *(.text.${f})\n")
    string(REGEX REPLACE "([CD])1E" "\\12E" base "${f}")
    if(NOT base STREQUAL f)
      string(APPEND sections "    *(.text.${base})\n")
    endif()
  endforeach()
  string(REGEX REPLACE "\n  \\.text +:\n  {\n" "\n  .text           :\n  {\n${sections}" script "${script}")
  # The code run at exit (.fini) goes just before the text rather than after all of it, beside
  # .init, so that an exit maps no block of the file at the text's far end.
  set(fini "  .fini           :\n  {\n    KEEP (*(SORT_NONE(.fini)))\n  }\n")
  string(FIND "${script}" "${fini}" at)
  if(NOT at EQUAL -1)
    string(REPLACE "${fini}" "" script "${script}")
    string(REPLACE "\n  .text           :\n  {\n" "\n${fini}  .text           :\n  {\n" script "${script}")
  endif()
  set(file ${PROJECT_BINARY_DIR}/${target}-startup-order.ld)
  file(CONFIGURE OUTPUT ${file} CONTENT "${script}\n" @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  target_link_options(${target} PRIVATE "LINKER:-T,${file}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${file})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIST=${source} -DPROGRAM=$<TARGET_FILE:${target}>
      -P ${PROJECT_SOURCE_DIR}/cmake/StartupOrderCheck.cmake
    VERBATIM)
endfunction()
