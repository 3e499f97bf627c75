# jx-cook's shader job on a copy of the shaders whose standard fragment stage reads a storage
# buffer no interface declares: the job must fail and name the entry and the binding.
file(REMOVE_RECURSE ${WORK})
file(COPY ${SHADERS}/ DESTINATION ${WORK}/shaders)
file(READ ${WORK}/shaders/standard_fs.glsl text)
string(REPLACE "void main()" "JX_SB(12) readonly buffer _Stray { uint jx_stray[]; };\nvoid main()" text "${text}")
string(REPLACE "o_color = vec4(lit, albedo.a);" "o_color = vec4(lit, albedo.a + float(jx_stray[0]));" text "${text}")
file(WRITE ${WORK}/shaders/standard_fs.glsl "${text}")
execute_process(COMMAND ${COOK} shaders --glslc ${GLSLC} --spirv-val ${SPIRV_VAL} --shaders ${WORK}/shaders
  --work ${WORK} --out ${WORK}/embedded.cpp RESULT_VARIABLE rc ERROR_VARIABLE err)
if(rc EQUAL 0 OR EXISTS ${WORK}/embedded.cpp)
  message(FATAL_ERROR "the shader job accepted a module that reads an undeclared buffer")
endif()
if(NOT err MATCHES "standard_static_forward_mono: standard.frag.glsl\\|.* uses set 0 binding 44, which its interface lacks")
  message(FATAL_ERROR "unexpected message: ${err}")
endif()
