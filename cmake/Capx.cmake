# SPDX-License-Identifier: GPL-2.0-or-later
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

# Makes the test executables once every library, capx_all included, exists. Every GoogleTest
# case is a CTest test of its own (named <executable>.<Suite>.<Case>), so that CTest runs the
# cases side by side and counts each skip; ./test lists the skips and their reasons.
function(capx_collect_tests)
  include(GoogleTest)
  get_property(all GLOBAL PROPERTY CAPX_TESTS)
  # The test sources share one precompiled header: GoogleTest and the standard library take
  # most of each test's compile time.
  set(pch_src ${PROJECT_BINARY_DIR}/capx_test_pch.cpp)
  file(WRITE ${pch_src} "// The precompiled header of the tests is made with this program, compiled as they are.\nint main() { return 0; }\n")
  add_executable(capx_test_pch EXCLUDE_FROM_ALL ${pch_src})
  target_link_libraries(capx_test_pch PRIVATE GTest::gtest)
  target_precompile_headers(capx_test_pch PRIVATE
    <gtest/gtest.h> <algorithm> <cstdint> <cstring> <fstream> <functional> <map> <memory>
    <set> <sstream> <string> <thread> <utility> <vector>)
  # GCC 12 loses the system-header mark of what comes from a precompiled header, and then
  # gives its false alarms of out-of-bounds copies inside std::string (as with -Wrestrict).
  # Test code is compiled without optimisation in every build: the product's code keeps the
  # build type's, and the optimiser's passes over the tests' expanded macros took most of the
  # build's time.
  set(pch_options -O0)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    list(APPEND pch_options -Wno-array-bounds -Wno-stringop-overflow)
  endif()
  target_compile_options(capx_test_pch PRIVATE ${pch_options})
  set(env "CAPX_SOURCE_DIR=${PROJECT_SOURCE_DIR};CAPX_BINARY_DIR=${PROJECT_BINARY_DIR};XDG_STATE_HOME=${PROJECT_BINARY_DIR}/test-state;CAPX_REALDATA=${PROJECT_SOURCE_DIR}/../shared/realdata;CAPX_UI=headless")
  foreach(entry IN LISTS all)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 lib)
    list(GET parts 1 src)
    get_filename_component(name ${src} NAME_WE)
    set(exe ${lib}_${name})
    add_executable(${exe} ${src})
    target_link_libraries(${exe} PRIVATE ${lib} capx_test_support capx_all GTest::gtest GTest::gtest_main)
    target_precompile_headers(${exe} REUSE_FROM capx_test_pch)
    target_compile_options(${exe} PRIVATE ${pch_options})
    # Its folder's shared libraries come ahead of the frameworks on the link line.
    target_link_options(${exe} PRIVATE "LINKER:--no-as-needed")
    if(lib STREQUAL "capx_e2e")
      add_dependencies(${exe} capx_bundle)
      if(TARGET capx-machine)
        add_dependencies(${exe} capx-machine)
      endif()
    endif()
    gtest_discover_tests(${exe} TEST_PREFIX "${exe}." DISCOVERY_TIMEOUT 120
      PROPERTIES TIMEOUT 600)
    # GoogleTest's discovery cannot pass a list (the environment) as a test property, so the
    # environment is set by a file of our own that CTest reads after the discovered tests.
    # Tests run by root through sudo are no privileged copy unless a test makes one.
    # The tests that make loop devices take turns with each other and with the udisks2 tests,
    # whose udev daemon handles every device's events and whose host-mode runs list every
    # loop device with a map.
    set(lock "")
    if(exe MATCHES "_(LoopDevice|MediumLock|MapGuards|BlockDriver)_test$")
      set(lock "    RESOURCE_LOCK capx_loop_devices\n")
    endif()
    set(props ${CMAKE_CURRENT_BINARY_DIR}/${exe}_environment.cmake)
    file(WRITE ${props} "if(${exe}_TESTS)\n  set_tests_properties(\${${exe}_TESTS} PROPERTIES\n"
      "    ENVIRONMENT [==[${env}]==]\n" "${lock}"
      "    ENVIRONMENT_MODIFICATION [==[SUDO_UID=unset:;PKEXEC_UID=unset:]==])\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${props})
  endforeach()
endfunction()
