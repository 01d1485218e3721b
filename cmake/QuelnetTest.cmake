# quelnet_add_test(<name> SOURCES <files...> LIBS <targets...> [DATABASE] [LABELS <labels...>])
# Builds one GoogleTest executable and registers its tests with CTest.
# DATABASE: the tests need the private MariaDB server of the test run; CTest
# starts it before them and stops it after them. LABELS: CTest labels; the
# label "engine" marks the tests the ThreadSanitizer build runs.
include(GoogleTest)
find_package(GTest REQUIRED)

set(QUELNET_TEST_DB_DIR ${CMAKE_BINARY_DIR}/test-db)

# GoogleTest's headers take most of the compile time of a test source; every
# test target reuses one precompiled header of them (built by quelnet_test_pch).
# quelnet_test_options(<target>) gives a test or test-helper target the common
# options and that header.
function(quelnet_test_options target)
  # GCC 12 reports false maybe-uninitialized warnings inside <regex> and
  # <functional> when the sanitizers are on.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND (QUELNET_SANITIZE OR QUELNET_TSAN))
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
  if(NOT target STREQUAL "quelnet_test_pch")
    target_precompile_headers(${target} REUSE_FROM quelnet_test_pch)
  endif()
endfunction()

add_library(quelnet_test_pch STATIC ${CMAKE_SOURCE_DIR}/tests/support/precompiled.cpp)
target_link_libraries(quelnet_test_pch PUBLIC GTest::gtest GTest::gmock)
target_precompile_headers(quelnet_test_pch PRIVATE
  <gtest/gtest.h> <gmock/gmock.h> <string> <vector> <map> <chrono> <thread> <filesystem> <functional>)
quelnet_test_options(quelnet_test_pch)

function(quelnet_add_test name)
  cmake_parse_arguments(T "DATABASE" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} quelnet_test_support GTest::gtest GTest::gtest_main GTest::gmock)
  quelnet_test_options(${name})
  set(props TIMEOUT 300)
  if(T_DATABASE)
    list(APPEND props FIXTURES_REQUIRED mariadb)
  endif()
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  # `engine_tests` builds every test labelled "engine" (the ThreadSanitizer run).
  if("engine" IN_LIST T_LABELS)
    if(NOT TARGET engine_tests)
      add_custom_target(engine_tests)
    endif()
    add_dependencies(engine_tests ${name})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# The private MariaDB server of the test run (scripts/test-db.sh): started
# before the first DATABASE test and stopped after the last. The build
# directory "build" uses port 33061; any other build directory a port derived
# from its path, so that two builds can run their tests at the same time.
# Tests that need a server of their own use this port + 1.
get_filename_component(_quelnet_build_name ${CMAKE_BINARY_DIR} NAME)
if(_quelnet_build_name STREQUAL "build")
  set(_quelnet_db_port 33061)
else()
  string(MD5 _quelnet_hash "${CMAKE_BINARY_DIR}")
  string(SUBSTRING "${_quelnet_hash}" 0 4 _quelnet_hash)
  math(EXPR _quelnet_db_port "34000 + 2 * (0x${_quelnet_hash} % 500)")
endif()
set(QUELNET_TEST_DB_PORT ${_quelnet_db_port} CACHE STRING "Port of the private MariaDB server of the tests")

add_test(NAME mariadb_start
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/test-db.sh start ${QUELNET_TEST_DB_DIR} ${QUELNET_TEST_DB_PORT})
set_tests_properties(mariadb_start PROPERTIES FIXTURES_SETUP mariadb TIMEOUT 180)
add_test(NAME mariadb_stop
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/test-db.sh stop ${QUELNET_TEST_DB_DIR})
set_tests_properties(mariadb_stop PROPERTIES FIXTURES_CLEANUP mariadb TIMEOUT 180)
