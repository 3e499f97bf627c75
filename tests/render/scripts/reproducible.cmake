# Runs jx-cook's shader job into a fresh folder and fails unless its output is byte for byte the
# one the build embedded.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${COOK} shaders --glslc ${GLSLC} --spirv-val ${SPIRV_VAL} --shaders ${SHADERS}
  --work ${WORK} --out ${WORK}/embedded.cpp RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "jx-cook shaders failed (${rc})")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/embedded.cpp ${BUILT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${BUILT} differs from a fresh build of the embedded shaders")
endif()
