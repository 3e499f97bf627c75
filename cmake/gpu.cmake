# GPU layer build rules: GLSL shaders compiled to SPIR-V and embedded, and the environment
# GPU tests run in (lavapipe, the validation layer).

find_program(JX_GLSLC glslc)
find_program(JX_SPIRV_VAL spirv-val)

# The build's shaders compile through scripts/glslc-cache, whose outputs are kept in a folder
# shared by every clone on the machine, as the compiler cache keeps objects. An empty
# JX_GLSLC_CACHE_DIR compiles every time.
if(DEFINED ENV{HOME} AND NOT "$ENV{HOME}" STREQUAL "")
  set(JX_GLSLC_CACHE_DEFAULT "$ENV{HOME}/.cache/quorvane-glslc")
else()
  set(JX_GLSLC_CACHE_DEFAULT "")
endif()
set(JX_GLSLC_CACHE_DIR "${JX_GLSLC_CACHE_DEFAULT}" CACHE PATH "the shader compiler's output cache")
set(JX_GLSLC_CACHED ${CMAKE_SOURCE_DIR}/scripts/glslc-cache)
# The compiler's identity keys the cache. scripts/glslc-id reads it on every build into a stamp that
# every shader rule depends on and reads, so a compiler upgraded under a configured tree compiles
# every shader again: a configure-time identity would hand out the old compiler's modules.
set(JX_GLSLC_ID_FILE ${CMAKE_BINARY_DIR}/glslc-id)
if(JX_GLSLC)
  add_custom_target(jx_glslc_id
    COMMAND sh ${CMAKE_SOURCE_DIR}/scripts/glslc-id ${JX_GLSLC} ${JX_GLSLC_ID_FILE}
    BYPRODUCTS ${JX_GLSLC_ID_FILE}
    VERBATIM)
endif()
# coreutils' env, not cmake -E env: a rule starts it for every shader, and cmake takes far longer to
# start.
find_program(JX_ENV_PROGRAM env REQUIRED)
set(JX_GLSLC_VARS "JX_GLSLC=${JX_GLSLC}" "JX_GLSLC_CACHE=${JX_GLSLC_CACHE_DIR}"
  "JX_GLSLC_ROOT=${CMAKE_SOURCE_DIR}" "JX_GLSLC_ID_FILE=${JX_GLSLC_ID_FILE}")
set(JX_GLSLC_ENV ${JX_ENV_PROGRAM} ${JX_GLSLC_VARS})
# A test that cooks materials hands jx-cook the cached compiler (JX_COOK_GLSLC): its cases cook the
# same variants again and again, in both trees and every run, and the compiler's own bytes are
# checked against the cache's by render.ShaderBlobs and tools.glslc_cache.
set(JX_COOK_GLSLC_ENV "JX_COOK_GLSLC=${JX_GLSLC_CACHED}" ${JX_GLSLC_VARS})
# Entries unused for a month go.
if(JX_GLSLC_CACHE_DIR AND IS_DIRECTORY "${JX_GLSLC_CACHE_DIR}")
  execute_process(COMMAND find "${JX_GLSLC_CACHE_DIR}" -mindepth 2 -maxdepth 2 -type d -mtime +30
    -exec rm -rf {} +)
endif()

# Every module jx_add_shaders makes, one a line: "<spv>\t<inc>\t<source>\t<flag>..." (tabs), for the
# test that compiles them again without the cache.
set(JX_SHADER_MODULE_LIST ${CMAKE_BINARY_DIR}/shader-modules.txt)
file(WRITE ${JX_SHADER_MODULE_LIST} "")

# jx_add_shaders(<target> FILES <a.vert.glsl> ... [DEFINES NAME=VALUE ...] [INCLUDE_DIRS ...])
# Each *.vert.glsl, *.frag.glsl or *.comp.glsl is compiled by glslc for Vulkan 1.3, checked by
# spirv-val and embedded in <target>. The generated header <target>_shaders.h (on the target's
# include path) declares jx_shaders_<target>(name), which returns the module named after its
# file without ".glsl" ("triangle.vert"), or null.
function(jx_add_shaders target)
  cmake_parse_arguments(S "" "" "FILES;DEFINES;INCLUDE_DIRS" ${ARGN})
  if(NOT JX_GLSLC OR NOT JX_SPIRV_VAL)
    message(FATAL_ERROR "jx_add_shaders: glslc and spirv-val are needed (packages glslc, spirv-tools)")
  endif()
  string(MAKE_C_IDENTIFIER ${target} ident)
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_shaders)
  file(MAKE_DIRECTORY ${out_dir})
  set(flags --target-env=vulkan1.3 -I${CMAKE_SOURCE_DIR}/shaders)
  foreach(d ${S_INCLUDE_DIRS})
    list(APPEND flags -I${d})
  endforeach()
  foreach(d ${S_DEFINES})
    list(APPEND flags -D${d})
  endforeach()
  set(entries "")
  set(incs "")
  foreach(f ${S_FILES})
    get_filename_component(src ${f} ABSOLUTE)
    get_filename_component(file ${src} NAME)
    string(REGEX REPLACE "\\.glsl$" "" name ${file})
    string(REGEX MATCH "\\.(vert|frag|comp)$" ext ${name})
    if(NOT ext)
      message(FATAL_ERROR "jx_add_shaders: ${file} is not a .vert.glsl, .frag.glsl or .comp.glsl")
    endif()
    string(SUBSTRING ${ext} 1 -1 stage)
    string(MAKE_C_IDENTIFIER ${name} var)
    set(spv ${out_dir}/${name}.spv)
    set(inc ${out_dir}/${name}.inc)
    add_custom_command(OUTPUT ${spv} ${inc}
      COMMAND ${JX_GLSLC_ENV} ${JX_GLSLC_CACHED} ${flags} -fshader-stage=${stage} -MD -MF ${spv}.d -MT ${spv}
        -o ${spv} ${src}
      COMMAND ${JX_SPIRV_VAL} --target-env vulkan1.3 ${spv}
      COMMAND ${JX_GLSLC_ENV} ${JX_GLSLC_CACHED} ${flags} -fshader-stage=${stage} -mfmt=c -o ${inc} ${src}
      DEPENDS ${src} ${JX_GLSLC_ID_FILE}
      DEPFILE ${spv}.d
      COMMENT "glslc ${name}"
      VERBATIM)
    string(REPLACE ";" "\t" module_flags "${flags};-fshader-stage=${stage}")
    file(APPEND ${JX_SHADER_MODULE_LIST} "${spv}\t${inc}\t${src}\t${module_flags}\n")
    list(APPEND incs ${inc})
    string(APPEND entries "static const u32 k_${var}[] =\n#include \"${name}.inc\"\n;\n")
    list(APPEND names ${name})
  endforeach()
  set(table "")
  foreach(name ${names})
    string(MAKE_C_IDENTIFIER ${name} var)
    string(APPEND table "    {\"${name}\", k_${var}, (u32)sizeof k_${var}},\n")
  endforeach()
  file(CONFIGURE OUTPUT ${out_dir}/${target}_shaders.h CONTENT
"// Generated by jx_add_shaders: the SPIR-V modules embedded in ${target}.
#pragma once
#include \"engine/gpu/shader_code.h\"
const JxShaderCode *jx_shaders_${ident}(const char *name);
")
  file(CONFIGURE OUTPUT ${out_dir}/${target}_shaders.cpp CONTENT
"// Generated by jx_add_shaders.
#include \"${target}_shaders.h\"
#include <string.h>
${entries}
static const JxShaderCode k_modules[] = {
${table}};
const JxShaderCode *jx_shaders_${ident}(const char *name)
{
    for (const JxShaderCode &m : k_modules) {
        if (strcmp(m.name, name) == 0) return &m;
    }
    return nullptr;
}
")
  set_source_files_properties(${incs} PROPERTIES HEADER_FILE_ONLY ON GENERATED ON)
  target_sources(${target} PRIVATE ${out_dir}/${target}_shaders.cpp ${incs})
  target_include_directories(${target} PRIVATE ${out_dir})
endfunction()

# GPU tests run on lavapipe with the validation layer; the optimised tree adds
# synchronization validation (the sanitizer tree is slow enough without it).
find_file(JX_LAVAPIPE_ICD NAMES lvp_icd.x86_64.json lvp_icd.json
  PATHS /usr/share/vulkan/icd.d /etc/vulkan/icd.d NO_DEFAULT_PATH)
if(JX_SANITIZE)
  set(JX_GPU_VALIDATION_MODE 1)
else()
  set(JX_GPU_VALIDATION_MODE sync)
endif()
# (The leak suppressions for the driver come with JX_TEST_ENV, which every test has.)
set(JX_GPU_TEST_ENV "JX_GPU_VALIDATION=${JX_GPU_VALIDATION_MODE}")
if(JX_LAVAPIPE_ICD)
  list(APPEND JX_GPU_TEST_ENV "VK_DRIVER_FILES=${JX_LAVAPIPE_ICD}" "VK_ICD_FILENAMES=${JX_LAVAPIPE_ICD}")
else()
  message(WARNING "lavapipe's ICD manifest was not found: GPU tests use whatever driver the loader picks")
endif()
