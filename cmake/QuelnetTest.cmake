# quelnet_add_test(<name> SOURCES <files...> LIBS <targets...> [DATABASE])
# Builds one GoogleTest executable and registers its tests with CTest.
# DATABASE: the tests need the private MariaDB server of the test run; CTest
# starts it before them and stops it after them.
include(GoogleTest)
find_package(GTest REQUIRED)

set(QUELNET_TEST_DB_DIR ${CMAKE_BINARY_DIR}/test-db)

function(quelnet_add_test name)
  cmake_parse_arguments(T "DATABASE" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} quelnet_test_support GTest::gtest GTest::gtest_main GTest::gmock)
  set(props TIMEOUT 300)
  if(T_DATABASE)
    list(APPEND props FIXTURES_REQUIRED mariadb)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()
