# Flags shared by every target that must simulate deterministically.
set(QV_RULES_FLAGS -ffp-contract=off -fno-fast-math -Werror=double-promotion -Wdouble-promotion)

# Where tests keep per-user files, so no test touches the real home folder.
set(JX_TEST_HOME ${CMAKE_BINARY_DIR}/test-home)
set(JX_TEST_ENV
  "XDG_DATA_HOME=${JX_TEST_HOME}/data"
  "XDG_STATE_HOME=${JX_TEST_HOME}/state"
  "XDG_CACHE_HOME=${JX_TEST_HOME}/cache"
  "LOCALAPPDATA=${JX_TEST_HOME}/localappdata"
  "HOME=${JX_TEST_HOME}/home"
  "JX_TEST_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
  "JX_TEST_BINARY_DIR=${CMAKE_BINARY_DIR}")

# jx_add_gtest(<layer prefix> <source> LIBS <libs...>): one GoogleTest program, its tests
# registered with CTest as "<prefix>.<Suite>.<Test>" so one layer runs with ctest -R '^os\.'.
function(jx_add_gtest prefix source)
  cmake_parse_arguments(T "" "TIMEOUT" "LIBS;ENV" ${ARGN})
  get_filename_component(name ${source} NAME_WE)
  get_filename_component(dir ${source} DIRECTORY)
  get_filename_component(dir ${dir} NAME)
  set(target ${dir}_${name})
  add_executable(${target} ${source})
  target_compile_options(${target} PRIVATE ${JX_WARNINGS})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${target} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  if(TARGET jx_test_home)
    target_link_libraries(${target} PRIVATE jx_test_home)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  # The environment goes in front of the test as "env VAR=value ...": an ENVIRONMENT list
  # given to gtest_discover_tests loses its separators, so only its first entry would arrive.
  set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "env;${JX_TEST_ENV};${T_ENV}")
  gtest_discover_tests(${target}
    TEST_PREFIX "${prefix}."
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT})
endfunction()
