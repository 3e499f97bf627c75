# The simulation must not depend on the optimiser: the rules are built a second time at -O0
# and qv-sim's digest trace of every case file is compared with the optimised build's.
if(TARGET qv_rules)
  add_library(qv_rules_o0 STATIC ${QV_RULES_SOURCES})
  target_include_directories(qv_rules_o0 PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_compile_options(qv_rules_o0 PRIVATE ${JX_WARNINGS} ${QV_RULES_FLAGS} -O0)
  target_link_libraries(qv_rules_o0 PUBLIC jx_core)

  foreach(variant o2 o0)
    set(exe qv_sim_trace_${variant})
    add_executable(${exe} ${CMAKE_SOURCE_DIR}/tools/qv-sim/qv_sim_main.cpp)
    target_compile_options(${exe} PRIVATE ${JX_WARNINGS})
    if(variant STREQUAL "o0")
      target_link_libraries(${exe} PRIVATE qv_rules_o0)
    else()
      target_link_libraries(${exe} PRIVATE qv_rules)
    endif()
  endforeach()

  add_test(NAME qv.sim_trace.o0_matches_optimised
    COMMAND ${CMAKE_COMMAND}
      -DOPT=$<TARGET_FILE:qv_sim_trace_o2> -DNOOPT=$<TARGET_FILE:qv_sim_trace_o0>
      -DORDERS=${CMAKE_CURRENT_LIST_DIR}/data/trace_orders.txt
      -P ${CMAKE_CURRENT_LIST_DIR}/scripts/compare_traces.cmake)
  set_tests_properties(qv.sim_trace.o0_matches_optimised PROPERTIES TIMEOUT 300)
endif()

  # The filing path end to end through the tool: the scripted solution's orders filed as a player
  # files them are approved and reviewed, the career is kept in the given folder and grows with a
  # second run, and a scripted run saves nothing.
  add_test(NAME qv.sim_tool.save_dir_keeps_the_career
    COMMAND ${CMAKE_COMMAND}
      -DSIM=$<TARGET_FILE:qv_sim_trace_o2>
      -DORDERS=${CMAKE_CURRENT_LIST_DIR}/data/flash_flood_solution.txt
      -DDIR=${CMAKE_BINARY_DIR}/test-tmp/qv-sim-save-dir
      -P ${CMAKE_CURRENT_LIST_DIR}/scripts/save_dir_run.cmake)
  set_tests_properties(qv.sim_tool.save_dir_keeps_the_career PROPERTIES TIMEOUT 300)

# What the tool says to its user: help, refusals and orders it could not file.
if(TARGET qv_sim_trace_o2)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/test-tmp)
  add_test(NAME qv.sim_tool.help_refusals_and_unfiled_orders
    COMMAND ${CMAKE_COMMAND}
      -DSIM=$<TARGET_FILE:qv_sim_trace_o2>
      -DSOURCE=${CMAKE_SOURCE_DIR}/tools/qv-sim/qv_sim_main.cpp
      -DDIR=${CMAKE_BINARY_DIR}/test-tmp
      -P ${CMAKE_CURRENT_LIST_DIR}/scripts/tool_messages.cmake)
  set_tests_properties(qv.sim_tool.help_refusals_and_unfiled_orders PROPERTIES TIMEOUT 120)
endif()
