# Every program under tools/ answers --help with its usage on standard output and exit code 0.
# A program is found by its folder's name, so a new tool is covered without an edit here.
file(GLOB jx_tool_dirs LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/tools/*)
set(jx_tool_programs)
foreach(d ${jx_tool_dirs})
  get_filename_component(name ${d} NAME)
  if(TARGET ${name})
    list(APPEND jx_tool_programs $<TARGET_FILE:${name}>)
  endif()
endforeach()
if(jx_tool_programs)
  string(REPLACE ";" "|" jx_tool_programs "${jx_tool_programs}")
  add_test(NAME tools.help
    COMMAND ${CMAKE_COMMAND} "-DPROGRAMS=${jx_tool_programs}" -P ${CMAKE_CURRENT_LIST_DIR}/help.cmake)
  set_tests_properties(tools.help PROPERTIES TIMEOUT 60 ENVIRONMENT "${JX_TEST_ENV}")
endif()

# The shader compiler's output cache, over a small shader in folders of its own. These two check
# scripts, not the tree's code: the optimised tree runs them, the sanitizer tree has nothing to add.
if(JX_GLSLC AND NOT JX_SANITIZE)
  add_test(NAME tools.glslc_cache
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/glslc_cache_test.sh ${CMAKE_SOURCE_DIR}/scripts/glslc-cache ${JX_GLSLC}
      ${CMAKE_BINARY_DIR}/glslc-cache-test)
  set_tests_properties(tools.glslc_cache PROPERTIES TIMEOUT 300)
  # The cache's key follows the compiler a configured tree builds with.
  add_test(NAME tools.glslc_cache_follows_the_compiler
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/glslc_id_test.sh ${CMAKE_COMMAND} ${CMAKE_GENERATOR} ${CMAKE_SOURCE_DIR}
      ${CMAKE_BINARY_DIR}/glslc-id-test)
  set_tests_properties(tools.glslc_cache_follows_the_compiler PROPERTIES TIMEOUT 300)
endif()
# The build's shaders, which came through that cache, against the compiler's own bytes: every
# embedded module, and the variants of one material the cook makes. The optimised tree checks;
# the sanitizer tree takes the same entries.
if(JX_GLSLC AND TARGET jx-cook AND NOT JX_SANITIZE)
  add_test(NAME tools.glslc_cache_gives_the_compilers_bytes
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/shaders_uncached_test.sh ${JX_GLSLC} ${JX_SHADER_MODULE_LIST}
      ${CMAKE_BINARY_DIR}/shaders-uncached $<TARGET_FILE:jx-cook> ${JX_SPIRV_VAL} ${CMAKE_SOURCE_DIR}
      ${JX_GENERATED_DIR} ${CMAKE_BINARY_DIR}/cooked
      shaders/qv_cloud_material.jxt assets/weather/materials/qv_cloud_mat.jxt)
  set_tests_properties(tools.glslc_cache_gives_the_compilers_bytes PROPERTIES TIMEOUT 600)
endif()

# Test sources compiled as one program: each source's entries run its own cases and no other's.
if(JX_TEST_UNITY_FILES GREATER 1)
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  add_test(NAME tools.test_programs_run_their_own_sources
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/test_files_test.py ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR}/tests)
  set_tests_properties(tools.test_programs_run_their_own_sources PROPERTIES TIMEOUT 300)
endif()
