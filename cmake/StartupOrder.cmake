# SPDX-License-Identifier: GPL-2.0-or-later
# The functions that run at start sit together at the head of the program's text, so that a
# start maps a few blocks of the program file instead of most of it (the kernel maps the
# blocks around each page first run). Every function is compiled into a section of its own,
# and the program is linked by lld, which places the sections of the functions listed in
# cmake/startup-functions.txt (the gtk module: startup-functions-gtk.txt) first, in the list's
# order (--symbol-ordering-file); the rest
# of the link is as before (PIE and any hardening flags unchanged, one .text section, so that
# profilers still find every function). A listed function that no longer exists is passed
# over, which costs only the grouping: after each link the build counts the listed functions
# the program still has and warns when many are gone. Without lld (or in the sanitizer and
# fuzzing builds) the program links as before, unordered.
set(capx_startup_order OFF)
option(CAPX_STARTUP_ORDER "Place the functions that run at start together (needs lld)" ON)
if(CAPX_STARTUP_ORDER AND NOT CAPX_SANITIZE AND NOT CAPX_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  include(CheckLinkerFlag)
  file(WRITE ${PROJECT_BINARY_DIR}/startup-order-check.txt "main\n")
  check_linker_flag(CXX "-fuse-ld=lld;LINKER:--symbol-ordering-file=${PROJECT_BINARY_DIR}/startup-order-check.txt"
    CAPX_LLD_TAKES_SYMBOL_ORDERING)
  if(CAPX_LLD_TAKES_SYMBOL_ORDERING)
    set(capx_startup_order ON)
    add_compile_options(-ffunction-sections)
  endif()
endif()

# Links target with the functions of cmake/LIST first, and checks the list after each link.
function(capx_startup_order target list)
  if(NOT capx_startup_order)
    return()
  endif()
  # The list without its comments: one symbol a line.
  set(source ${PROJECT_SOURCE_DIR}/cmake/${list})
  set(symbols ${PROJECT_BINARY_DIR}/${list})
  file(STRINGS ${source} functions REGEX "^[A-Za-z0-9_.$]+$")
  list(JOIN functions "\n" text)
  file(CONFIGURE OUTPUT ${symbols} CONTENT "${text}\n" @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  target_link_options(${target} PRIVATE -fuse-ld=lld "LINKER:--symbol-ordering-file=${symbols}"
    "LINKER:--no-warn-symbol-ordering")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${symbols})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIST=${source} -DPROGRAM=$<TARGET_FILE:${target}>
      -P ${PROJECT_SOURCE_DIR}/cmake/StartupOrderCheck.cmake
    VERBATIM)
endfunction()
