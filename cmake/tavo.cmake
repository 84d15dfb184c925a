# tavo_layer(NAME [DEPS lib...]): one static library from src/NAME/*.cpp, headers reached as
# "NAME/header.h" from src/.
function(tavo_layer name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(tavo_${name} STATIC ${sources})
  target_include_directories(tavo_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(tavo_${name} PUBLIC ${ARG_DEPS})
endfunction()

# tavo_test(NAME [DEPS lib...]): one GoogleTest program from tests/NAME/*.cpp.
function(tavo_test name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${name}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(test_${name} ${sources})
  target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} tavosim_core tavo_testsupport GTest::gmock
                        GTest::gtest_main)
  gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST
                       PROPERTIES ENVIRONMENT "TAVO_BUILD_DIR=${PROJECT_BINARY_DIR}")
endfunction()
