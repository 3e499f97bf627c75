# Run by ctest before a run's first test (CTestCustom.cmake), so each run starts from an
# empty test home: cmake -DHOME_DIR=<dir> -P clear_test_home.cmake
if(NOT HOME_DIR OR NOT HOME_DIR MATCHES "/test-home$")
  message(FATAL_ERROR "clear_test_home: HOME_DIR must name a test-home folder")
endif()
file(REMOVE_RECURSE ${HOME_DIR})
file(MAKE_DIRECTORY ${HOME_DIR}/data ${HOME_DIR}/state ${HOME_DIR}/cache ${HOME_DIR}/localappdata
  ${HOME_DIR}/home)
