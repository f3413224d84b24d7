# Helpers that keep each folder's CMakeLists.txt to its dependencies.

# capx_folder(<target> DIRS <dir>... [INCLUDES <dir>...] [DEPS <target>...] [EXCLUDE <regex>...])
#
# A static library of every .cpp under DIRS except *_test.cpp, and one GoogleTest
# executable per *_test.cpp (made at the end of configuration, see capx_collect_tests).
function(capx_folder target)
  cmake_parse_arguments(A "" "" "DIRS;INCLUDES;DEPS;EXCLUDE" ${ARGN})
  set(srcs)
  set(tests)
  foreach(d IN LISTS A_DIRS)
    file(GLOB s CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp)
    list(APPEND srcs ${s})
  endforeach()
  set(tests ${srcs})
  list(FILTER tests INCLUDE REGEX "_test\\.cpp$")
  list(FILTER srcs EXCLUDE REGEX "_test\\.cpp$")
  foreach(rx IN LISTS A_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${rx}")
  endforeach()
  if(NOT srcs)
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/${target}_empty.cpp)
    file(WRITE ${stub} "// This folder has no sources yet.\n")
    list(APPEND srcs ${stub})
  endif()
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR} ${A_INCLUDES})
  target_link_libraries(${target} PUBLIC ${A_DEPS})
  foreach(t IN LISTS tests)
    set_property(GLOBAL APPEND PROPERTY CAPX_TESTS "${target}|${t}")
  endforeach()
endfunction()

# Makes the test executables once every library, capx_all included, exists.
function(capx_collect_tests)
  get_property(all GLOBAL PROPERTY CAPX_TESTS)
  foreach(entry IN LISTS all)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 lib)
    list(GET parts 1 src)
    get_filename_component(name ${src} NAME_WE)
    set(exe ${lib}_${name})
    add_executable(${exe} ${src})
    target_link_libraries(${exe} PRIVATE ${lib} capx_test_support capx_all GTest::gtest GTest::gtest_main)
    # Its folder's shared libraries come ahead of the static group on the link line.
    target_link_options(${exe} PRIVATE "LINKER:--no-as-needed")
    if(lib STREQUAL "capx_e2e")
      add_dependencies(${exe} capx_bundle)
      if(TARGET capx-machine)
        add_dependencies(${exe} capx-machine)
      endif()
    endif()
    add_test(NAME ${exe} COMMAND ${exe})
    set_tests_properties(${exe} PROPERTIES
      TIMEOUT 600
      ENVIRONMENT "CAPX_SOURCE_DIR=${PROJECT_SOURCE_DIR};CAPX_BINARY_DIR=${PROJECT_BINARY_DIR};XDG_STATE_HOME=${PROJECT_BINARY_DIR}/test-state;CAPX_REALDATA=${PROJECT_SOURCE_DIR}/../shared/realdata;CAPX_UI=headless"
      # Tests run by root through sudo are no privileged copy unless a test makes one.
      ENVIRONMENT_MODIFICATION "SUDO_UID=unset:;PKEXEC_UID=unset:")
  endforeach()
endfunction()
