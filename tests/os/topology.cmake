# The live topology probe under "taskset -c 0-1" must report exactly two logical processors.
find_program(JX_TASKSET taskset)
if(JX_TASKSET AND TARGET os_topology_test)
  add_test(NAME os.topology.taskset_limits_to_two_cpus
    COMMAND ${JX_TASKSET} -c 0-1 $<TARGET_FILE:os_topology_test>
      --gtest_filter=topology.live_probe_follows_the_affinity_mask)
  set_tests_properties(os.topology.taskset_limits_to_two_cpus PROPERTIES
    TIMEOUT 60 ENVIRONMENT "${JX_TEST_ENV};JX_EXPECT_LOGICAL=2")
endif()
