# Flags shared by every target that must simulate deterministically.
set(QV_RULES_FLAGS -ffp-contract=off -fno-fast-math -Werror=double-promotion -Wdouble-promotion)

# LeakSanitizer options every test runs with, after its suppressions. GCC 12's sanitizer runtime
# intercepts __tls_get_addr and takes a dynamic TLS block (LLVM's, which the Vulkan driver loads
# with dlopen) that starts 16 bytes into a page for a glibc 2.19 header: it reads the allocator's
# chunk header before the block as a range, and the exit leak check dies scanning it ("Tracer
# caught signal 11"), now and then, as the heap's layout falls. glibc mallocs those blocks, so the
# check still reaches them through the thread's own TLS without the interceptor.
set(JX_LSAN_RUNTIME_OPTIONS "intercept_tls_get_addr=0")

# Where tests keep per-user files, so no test touches the real home folder.
set(JX_TEST_HOME ${CMAKE_BINARY_DIR}/test-home)
# The Vulkan driver's own shader cache outlives the test home and is shared by both trees and
# by every clone on the machine: lavapipe compiles each pipeline with LLVM, minutes of CPU over a
# run, and the same shaders come back in every GPU test, tree and run. Only the driver reads it.
if(DEFINED ENV{HOME} AND NOT "$ENV{HOME}" STREQUAL "")
  set(JX_TEST_SHADER_CACHE_DEFAULT "$ENV{HOME}/.cache/quorvane-test-shaders")
else()
  set(JX_TEST_SHADER_CACHE_DEFAULT "${CMAKE_BINARY_DIR}/test-shader-cache")
endif()
set(JX_TEST_SHADER_CACHE "${JX_TEST_SHADER_CACHE_DEFAULT}" CACHE PATH
  "the Vulkan driver's shader cache for tests (MESA_SHADER_CACHE_DIR)")
set(JX_TEST_ENV
  "XDG_DATA_HOME=${JX_TEST_HOME}/data"
  "XDG_STATE_HOME=${JX_TEST_HOME}/state"
  "XDG_CACHE_HOME=${JX_TEST_HOME}/cache"
  "LOCALAPPDATA=${JX_TEST_HOME}/localappdata"
  "HOME=${JX_TEST_HOME}/home"
  "JX_TEST_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
  "JX_TEST_BINARY_DIR=${CMAKE_BINARY_DIR}"
  "MESA_SHADER_CACHE_DIR=${JX_TEST_SHADER_CACHE}"
  "MESA_SHADER_CACHE_MAX_SIZE=4G"
  "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/gpu/lsan.supp:${JX_LSAN_RUNTIME_OPTIONS}")

# jx_add_gtest(<layer prefix> <source> LIBS <libs...>): one GoogleTest program, registered with
# CTest as "<prefix>.<name>[.<shard>]" so one layer runs with ctest -R '^os\.' (with
# -DJX_TEST_PER_CASE=ON, one entry per case, "<prefix>.<Suite>.<Test>"). ONE_PROCESS: the cases
# share what the process draws once, so they are never split into shards.
option(JX_TEST_PER_CASE "register every GoogleTest case as a CTest entry of its own" OFF)
set(JX_TEST_SHARD_CASES 12 CACHE STRING "GoogleTest cases per CTest entry (one process each)")

# Test programs compile with one precompiled GoogleTest header and at -O1 whatever the tree: their
# own code is checks and set-up, and parsing gtest.h and optimising its templates are most of what
# compiling them costs; -O0 would make the sanitizer tree's programs slower on every run. The code
# under test keeps the tree's flags. GCC 12 at -O1 warns falsely of bounds and overflows inside
# std::string's operator+ (its inlined memcpy): off in the optimised tree, as the sanitizer tree
# checks bounds while the tests run.
set(JX_TEST_OPT -O1)
if(NOT JX_SANITIZE)
  list(APPEND JX_TEST_OPT -Wno-array-bounds -Wno-stringop-overflow)
endif()
# A test program carries UndefinedBehaviorSanitizer's checks too: the inline functions and templates
# of src/ it instantiates (grow arrays, handles, formatting) are linked from its own copy. It leaves
# out the three that guard every memory access (null, alignment, object-size), which would make
# each test source's compile half as long again: AddressSanitizer stops a null or out-of-bounds
# access in that code as well, and src/'s own objects keep all three.
if(JX_SANITIZE MATCHES "undefined")
  list(APPEND JX_TEST_OPT -fno-sanitize=null,alignment,object-size)
endif()
# A precompiled header serves only where the macros agree: SDL's flags bring -pthread's macro to
# most test programs, so every one and the header get it.
set(JX_TEST_DEFINES _REENTRANT)
function(jx_test_pch_target)
  if(TARGET jx_test_pch)
    return()
  endif()
  add_library(jx_test_pch OBJECT ${CMAKE_SOURCE_DIR}/tests/test_pch.cpp)
  target_compile_options(jx_test_pch PRIVATE ${JX_WARNINGS} ${JX_TEST_OPT})
  target_compile_definitions(jx_test_pch PRIVATE ${JX_TEST_DEFINES})
  target_link_libraries(jx_test_pch PRIVATE GTest::gtest)
  target_precompile_headers(jx_test_pch PRIVATE <gtest/gtest.h>)
  # ccache hashes "<header>.gch.sum" in place of the header's bytes, which differ on every compile.
  # The sum covers what the header is made of: the compiler, the flags and GoogleTest's headers.
  get_target_property(gtest_dirs GTest::gtest INTERFACE_INCLUDE_DIRECTORIES)
  set(gtest_headers)
  foreach(d ${gtest_dirs})
    file(GLOB_RECURSE found ${d}/gtest/*.h)
    list(APPEND gtest_headers ${found})
  endforeach()
  list(SORT gtest_headers)
  string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
  get_directory_property(dir_options COMPILE_OPTIONS)
  set(made_of "${CMAKE_CXX_COMPILER} ${CMAKE_CXX_COMPILER_VERSION}\n${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${config}}\n")
  string(APPEND made_of "${dir_options}\n${JX_WARNINGS} ${JX_TEST_OPT} ${JX_TEST_DEFINES} ${CMAKE_CXX_STANDARD}\n")
  foreach(h ${gtest_headers})
    file(SHA256 ${h} sum)
    string(APPEND made_of "${h} ${sum}\n")
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${gtest_headers})
  string(SHA256 sum "${made_of}")
  get_target_property(pch_dir jx_test_pch BINARY_DIR)
  file(WRITE ${pch_dir}/CMakeFiles/jx_test_pch.dir/cmake_pch.hxx.gch.sum "${sum}\n")
endfunction()

# jx_uses_gtest(<file> <out var>): whether the file, or a header of the tests it includes in quotes
# (found beside it or under tests/), includes GoogleTest.
function(jx_uses_gtest file out)
  get_property(known GLOBAL PROPERTY JX_USES_GTEST_${file} SET)
  if(known)
    get_property(r GLOBAL PROPERTY JX_USES_GTEST_${file})
    set(${out} ${r} PARENT_SCOPE)
    return()
  endif()
  set_property(GLOBAL PROPERTY JX_USES_GTEST_${file} OFF)  # an include cycle ends here
  set(r OFF)
  file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
  get_filename_component(here ${file} DIRECTORY)
  foreach(line ${includes})
    if(line MATCHES "[<\"]g(test|mock)/")
      set(r ON)
      break()
    endif()
    if(line MATCHES "\"([^\"]+)\"")
      foreach(d ${here} ${CMAKE_SOURCE_DIR}/tests)
        if(EXISTS ${d}/${CMAKE_MATCH_1} AND NOT IS_DIRECTORY ${d}/${CMAKE_MATCH_1})
          get_filename_component(h ${d}/${CMAKE_MATCH_1} REALPATH)
          jx_uses_gtest(${h} inner)
          if(inner)
            set(r ON)
          endif()
          break()
        endif()
      endforeach()
      if(r)
        break()
      endif()
    endif()
  endforeach()
  set_property(GLOBAL PROPERTY JX_USES_GTEST_${file} ${r})
  set(${out} ${r} PARENT_SCOPE)
endfunction()

# jx_test_sources_without_gtest(): every source of a test program but its tests that never includes
# GoogleTest (a fake, a stand-in, a helper) compiles without the precompiled GoogleTest header, which is most
# of what such a file costs to compile: loading it takes a second and a half, a fake a tenth. Called
# once every test program has its sources.
function(jx_test_sources_without_gtest)
  get_property(targets GLOBAL PROPERTY JX_TEST_TARGETS)
  get_property(done GLOBAL PROPERTY JX_TEST_MAIN_SOURCES)
  foreach(t ${targets})
    get_target_property(srcs ${t} SOURCES)
    foreach(s ${srcs})
      if(NOT s MATCHES "\\.(cpp|cc|cxx)$")
        continue()
      endif()
      get_filename_component(s ${s} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
      if(s IN_LIST done OR NOT EXISTS ${s})
        continue()
      endif()
      list(APPEND done ${s})
      jx_uses_gtest(${s} uses)
      if(NOT uses)
        set_source_files_properties(${s} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endforeach()
  endforeach()
endfunction()

function(jx_add_gtest prefix source)
  cmake_parse_arguments(T "ONE_PROCESS" "TIMEOUT" "LIBS;ENV" ${ARGN})
  get_filename_component(name ${source} NAME_WE)
  get_filename_component(dir ${source} DIRECTORY)
  get_filename_component(dir ${dir} NAME)
  set(target ${dir}_${name})
  add_executable(${target} ${source})
  set_property(GLOBAL APPEND PROPERTY JX_TEST_TARGETS ${target})
  set_property(GLOBAL APPEND PROPERTY JX_TEST_MAIN_SOURCES ${source})
  target_compile_options(${target} PRIVATE ${JX_WARNINGS} ${JX_TEST_OPT})
  target_compile_definitions(${target} PRIVATE ${JX_TEST_DEFINES})
  jx_test_pch_target()
  target_precompile_headers(${target} REUSE_FROM jx_test_pch)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${target} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  if(TARGET jx_test_home)
    target_link_libraries(${target} PRIVATE jx_test_home)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  # Time-outs are hang guards: the sanitizer tree runs the same cases several times slower
  # (a cold lavapipe pipeline compile allocates through ASan's allocator).
  set(base_timeout ${T_TIMEOUT})
  if(JX_SANITIZE)
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * 2")
  endif()
  # The environment goes in front of the program as "env VAR=value ...": an ENVIRONMENT list
  # loses its separators, so only its first entry would arrive.
  set(emulator env ${JX_TEST_ENV} ${T_ENV})
  set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "${emulator}")
  # Cases that need a process of their own: a lost device is lost for the process (suites
  # named "...Loss"), and JX_ISOLATED_<target> names others (a gtest filter's patterns).
  set(isolated ${JX_ISOLATED_${target}})
  file(STRINGS ${source} loss_cases REGEX "^(TEST|TEST_F|TEST_P)\\([A-Za-z0-9_]*Loss,")
  if(loss_cases)
    list(APPEND isolated "*Loss.*")
  endif()
  string(JOIN ":" isolated_filter ${isolated})
  set(filter "")
  if(isolated_filter)
    set(filter "--gtest_filter=-${isolated_filter}")
  endif()
  # scripts/shuffle-tests runs each program whole from this list: name, program, the filter
  # that leaves out the isolated cases ("-" for none; "each" for a program that runs a case per
  # process, JX_TEST_ALONE_PROGRAMS), command prefix.
  string(REPLACE ";" "\t" prefix_fields "${emulator}")
  if(target IN_LIST JX_TEST_ALONE_PROGRAMS)
    set(manifest_filter "each")
  elseif(filter)
    set(manifest_filter ${filter})
  else()
    set(manifest_filter "-")
  endif()
  set_property(GLOBAL APPEND_STRING PROPERTY JX_TEST_PROGRAM_LINES
    "${prefix}.${name}\t$<TARGET_FILE:${target}>\t${manifest_filter}\t${prefix_fields}\n")
  set(lock_property "")
  if(JX_TEST_LOCK_${target})
    set(lock_property RESOURCE_LOCK ${JX_TEST_LOCK_${target}})
  endif()
  # One CTest entry per case: every case, or only the isolated ones beside the shards.
  set(per_case_filter "")
  if(NOT (JX_TEST_PER_CASE OR target IN_LIST JX_TEST_PER_CASE_PROGRAMS))
    set(per_case_filter TEST_FILTER "${isolated_filter}")
  endif()
  math(EXPR case_timeout "${T_TIMEOUT} * 3")
  if(NOT per_case_filter OR isolated_filter)
    gtest_discover_tests(${target}
      TEST_PREFIX "${prefix}."
      ${per_case_filter}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT ${case_timeout} ${lock_property})
  endif()
  if(NOT per_case_filter)
    return()
  endif()
  # A program's other cases run in one process per shard: a GPU program starts its device,
  # driver and validation layer once per shard rather than once per case. GoogleTest names
  # every failed case in the output; the shard count follows the number of cases in the source.
  file(STRINGS ${source} cases REGEX "^(TEST|TEST_F|TEST_P|TYPED_TEST)\\(")
  list(LENGTH cases n)
  # A program that asks for a longer time-out has slow cases: fewer of them share a shard.
  math(EXPR shard_cases "${JX_TEST_SHARD_CASES} * 120 / ${base_timeout}")
  if(shard_cases LESS 1)
    set(shard_cases 1)
  endif()
  math(EXPR shards "(${n} + ${shard_cases} - 1) / ${shard_cases}")
  if(shards LESS 1 OR T_ONE_PROCESS)
    set(shards 1)
  endif()
  math(EXPR per_shard "(${n} + ${shards} - 1) / ${shards}")
  if(per_shard LESS 1)
    set(per_shard 1)
  endif()
  # Hang guards, three times what a case takes on an idle machine at most: a machine of two
  # cores running two GPU programs beside the end-to-end games takes that long and more.
  math(EXPR timeout "${T_TIMEOUT} * ${per_shard} * 3")
  if(timeout GREATER 3600)
    set(timeout 3600)
  endif()
  math(EXPR cost "${per_shard} * ${base_timeout} / 120")
  if(T_ENV MATCHES "JX_GPU_VALIDATION")
    math(EXPR cost "${cost} * 20")
  endif()
  math(EXPR last "${shards} - 1")
  foreach(i RANGE ${last})
    if(shards EQUAL 1)
      set(test_name ${prefix}.${name})
    else()
      set(test_name ${prefix}.${name}.${i})
    endif()
    add_test(NAME ${test_name}
      COMMAND env GTEST_TOTAL_SHARDS=${shards} GTEST_SHARD_INDEX=${i} ${JX_TEST_ENV} ${T_ENV}
        $<TARGET_FILE:${target}> ${filter})
    # Long entries start first, so a slow GPU program does not end the run alone on one core.
    set_tests_properties(${test_name} PROPERTIES TIMEOUT ${timeout} COST ${cost} ${lock_property})
  endforeach()
endfunction()
