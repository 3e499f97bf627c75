# The real game played through its window under xvfb-run on lavapipe, in the optimised tree
# only (a shift under the sanitizers is too slow). They run one at a time: each is a whole game.
# Their COST starts that chain first, beside the other tests.
if(NOT TARGET quorvane OR NOT TARGET qv-sim OR JX_SANITIZE)
  return()
endif()
find_library(JX_X11_LIB X11 REQUIRED)
add_executable(x-shot ${CMAKE_CURRENT_LIST_DIR}/x_shot.cpp ${CMAKE_SOURCE_DIR}/tests/support/png_file.cpp)
target_include_directories(x-shot PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_compile_options(x-shot PRIVATE ${JX_WARNINGS})
target_link_libraries(x-shot PRIVATE ${JX_X11_LIB})

find_package(Python3 COMPONENTS Interpreter REQUIRED)
# The game draws on lavapipe beside every other test of the run, and scripts/test runs them
# beside the sanitizer tree's build and tests: a shift is up to 900 frames whatever the machine
# (played in a small window where no picture is taken), and a frame on a loaded CPU can take
# seconds. Its waits for lines and pictures are hang guards, stretched by this factor, and
# CTest's time-out bounds the whole.
set(JX_E2E_SLOW 10 CACHE STRING "factor on the e2e cases' waits")
set(JX_E2E_TIMEOUT 3600)
foreach(case replay_smoke title first_shift approved_shift host_cases two_games damaged_content)
  add_test(NAME e2e.${case}
    COMMAND xvfb-run -a -s "-screen 0 1280x720x24"
            ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/e2e.py ${case}
            --game $<TARGET_FILE:quorvane> --sim $<TARGET_FILE:qv-sim> --shot $<TARGET_FILE:x-shot>
            --out ${CMAKE_BINARY_DIR}/test-output/e2e)
  set_tests_properties(e2e.${case} PROPERTIES TIMEOUT ${JX_E2E_TIMEOUT} COST 1000 RESOURCE_LOCK quorvane_e2e
    ENVIRONMENT "${JX_TEST_ENV};${JX_GPU_TEST_ENV};JX_E2E_SLOW=${JX_E2E_SLOW}")
endforeach()
# The window grows to the whole screen: a screen of 1920 x 1080.
add_test(NAME e2e.window_sizes
  COMMAND xvfb-run -a -s "-screen 0 1920x1080x24"
          ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/e2e.py window_sizes
          --game $<TARGET_FILE:quorvane> --sim $<TARGET_FILE:qv-sim> --shot $<TARGET_FILE:x-shot>
          --out ${CMAKE_BINARY_DIR}/test-output/e2e)
set_tests_properties(e2e.window_sizes PROPERTIES TIMEOUT ${JX_E2E_TIMEOUT} COST 1000 RESOURCE_LOCK quorvane_e2e
  ENVIRONMENT "${JX_TEST_ENV};${JX_GPU_TEST_ENV};JX_E2E_SLOW=${JX_E2E_SLOW}")
