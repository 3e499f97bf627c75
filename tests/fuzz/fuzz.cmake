# libFuzzer harnesses: only where the compiler is clang (configure a tree with
# -DCMAKE_CXX_COMPILER=clang++ and, best, -DJX_SANITIZE=address,undefined). Not run by CTest:
#   JX_FUZZ_SEEDS=corpus build/fuzz/tests/mesh_codec_fuzz -runs=0 corpus
#   build/fuzz/tests/mesh_codec_fuzz -jobs=1 -max_total_time=1800 corpus
# The decoder's sources are compiled into the harness so the fuzzer sees their coverage.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_executable(mesh_codec_fuzz ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/mesh_codec_fuzz.cpp
    ${CMAKE_SOURCE_DIR}/src/engine/rendering/mesh_codec.cpp
    ${CMAKE_SOURCE_DIR}/src/engine/rendering/geometry_pack.cpp
    ${CMAKE_SOURCE_DIR}/tools/jx-cook/mesh_encode.cpp
    ${CMAKE_SOURCE_DIR}/tools/jx-cook/mesh_generate.cpp)
  target_include_directories(mesh_codec_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tools/jx-cook)
  target_compile_options(mesh_codec_fuzz PRIVATE ${JX_WARNINGS} -fsanitize=fuzzer)
  target_link_options(mesh_codec_fuzz PRIVATE -fsanitize=fuzzer)
  target_link_libraries(mesh_codec_fuzz PRIVATE jx_core)
endif()
