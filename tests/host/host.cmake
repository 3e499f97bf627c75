# The engine host's tests. The host library links no neighbour, so every program here adds
# the fakes (GPU, XR, assets) and the stub game, and the real diagnostics services.
if(TARGET jx_host AND TARGET jx_diag)
  set(HOST_FAKES
    ${CMAKE_CURRENT_SOURCE_DIR}/host/fakes/fake_gpu.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/host/fakes/fake_xr.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/host/fakes/fake_links.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/host/fakes/stub_game.cpp)

  add_executable(jx_host_demo ${CMAKE_CURRENT_SOURCE_DIR}/host/fakes/demo_main.cpp ${HOST_FAKES})
  target_compile_options(jx_host_demo PRIVATE ${JX_WARNINGS})
  target_include_directories(jx_host_demo PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/host/fakes)
  target_link_libraries(jx_host_demo PRIVATE jx_host jx_diag)
  set_target_properties(jx_host_demo PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})

  # The same demo with test build settings: a diagnostics site from its environment and a key.
  add_executable(jx_host_demo_api ${CMAKE_CURRENT_SOURCE_DIR}/host/fakes/demo_main.cpp ${HOST_FAKES}
    ${CMAKE_CURRENT_SOURCE_DIR}/host/fakes/test_build_info.cpp)
  target_compile_options(jx_host_demo_api PRIVATE ${JX_WARNINGS})
  target_include_directories(jx_host_demo_api PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/host/fakes)
  target_link_libraries(jx_host_demo_api PRIVATE jx_host jx_diag)
  set_target_properties(jx_host_demo_api PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})

  # The demo over the real XR and GPU layers, for the runtime's own failures and its session;
  # the fake runtime's manifest is the one the XR tests' build writes.
  if(TARGET jx_xr AND TARGET jx_gpu)
    add_executable(jx_host_demo_xr ${JX_HOST_MAIN}
      ${CMAKE_CURRENT_SOURCE_DIR}/host/fakes/fake_links.cpp
      ${CMAKE_CURRENT_SOURCE_DIR}/host/fakes/stub_game.cpp)
    target_compile_options(jx_host_demo_xr PRIVATE ${JX_WARNINGS})
    target_include_directories(jx_host_demo_xr PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/host/fakes)
    target_link_libraries(jx_host_demo_xr PRIVATE jx_host jx_diag jx_xr jx_gpu)
    set_target_properties(jx_host_demo_xr PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()

  foreach(name command_test entrypoint_test engine_test engine_run_test frame_pacer_test gamepad_test
               host_channel_test input_test keyboard_test perf_stats_test services_test window_event_test)
    jx_add_gtest(host ${CMAKE_CURRENT_SOURCE_DIR}/host/${name}.cpp LIBS jx_host jx_diag ${JX_SUPPORT_LIB})
    target_sources(host_${name} PRIVATE ${HOST_FAKES})
    target_include_directories(host_${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/host/fakes)
  endforeach()

  # The XR commands on the real simulator: the real XR and GPU layers under the host.
  if(TARGET jx_xr AND TARGET jx_gpu)
    jx_add_gtest(host ${CMAKE_CURRENT_SOURCE_DIR}/host/xr_sim_commands_test.cpp
      LIBS jx_host jx_diag jx_xr jx_gpu ${JX_SUPPORT_LIB} ENV ${JX_GPU_TEST_ENV})
    target_sources(host_xr_sim_commands_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/host/fakes/fake_links.cpp
      ${CMAKE_CURRENT_SOURCE_DIR}/host/fakes/stub_game.cpp)
    target_include_directories(host_xr_sim_commands_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/host/fakes)
  endif()

  set(HOST_XR_ENV "")
  if(TARGET jx_host_demo_xr)
    # The XR tests' build writes this manifest (tests/xr/xr.cmake) beside the runtime.
    set(HOST_XR_ENV ${JX_GPU_TEST_ENV} "XR_LOADER_DEBUG=none"
      "JX_HOST_DEMO_XR=${CMAKE_CURRENT_BINARY_DIR}/jx_host_demo_xr"
      "JX_FAKE_XR_MANIFEST=${CMAKE_CURRENT_BINARY_DIR}/xr/fake_openxr_runtime.json"
      "JX_HOST_XR_LSAN=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/host/xr_lsan.supp:${JX_LSAN_RUNTIME_OPTIONS}"
      ${JX_XR_LAYER_TEST_ENV})
  endif()
  jx_add_gtest(host ${CMAKE_CURRENT_SOURCE_DIR}/host/process_test.cpp
    LIBS jx_diag ${JX_SUPPORT_LIB}
    TIMEOUT 180
    ENV "JX_HOST_DEMO=${CMAKE_CURRENT_BINARY_DIR}/jx_host_demo"
        "JX_HOST_DEMO_API=${CMAKE_CURRENT_BINARY_DIR}/jx_host_demo_api" ${HOST_XR_ENV})
  target_sources(host_process_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/host/child.cpp)
  add_dependencies(host_process_test jx_host_demo jx_host_demo_api)
  if(TARGET jx_host_demo_xr)
    add_dependencies(host_process_test jx_host_demo_xr jx_fake_openxr_runtime)
  endif()
endif()
