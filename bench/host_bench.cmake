# The engine host's costs: timing scopes, the frame summary, an empty frame on two lanes and
# one frame of input. The host links its fake neighbours and stub game here.
if(TARGET jx_host AND TARGET jx_diag)
  jx_add_bench(host_bench LIBS jx_host jx_diag)
  file(GLOB host_fakes ${CMAKE_SOURCE_DIR}/tests/host/fakes/fake_*.cpp)
  target_sources(host_bench PRIVATE ${host_fakes} ${CMAKE_SOURCE_DIR}/tests/host/fakes/stub_game.cpp)
  target_include_directories(host_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/host/fakes)
endif()
