jx_add_bench(sound_bench LIBS jx_audio)
target_sources(sound_bench PRIVATE ${CMAKE_SOURCE_DIR}/tools/qv-soundgen/clips.cpp
                                   ${CMAKE_SOURCE_DIR}/tools/qv-soundgen/synth.cpp)
target_include_directories(sound_bench PRIVATE ${CMAKE_SOURCE_DIR}/tools/qv-soundgen)
target_compile_options(sound_bench PRIVATE -ffp-contract=off -fno-fast-math)
