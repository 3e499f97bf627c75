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
  # lavapipe makes a renderer's 200 pipelines from fresh memory each time, and a test makes
  # renderers by the dozen: a heap that grows 64 MiB at a time, in huge pages where the kernel
  # offers them, takes a sixth of the page faults and a quarter less time.
  "GLIBC_TUNABLES=glibc.malloc.hugetlb=1:glibc.malloc.top_pad=67108864"
  "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/gpu/lsan.supp:${JX_LSAN_RUNTIME_OPTIONS}")

# jx_add_gtest(<layer prefix> <source> LIBS <libs...>): one GoogleTest program, registered with
# CTest as "<prefix>.<name>[.<shard>]" so one layer runs with ctest -R '^os\.' (with
# -DJX_TEST_PER_CASE=ON, one entry per case, "<prefix>.<Suite>.<Test>"). ONE_PROCESS: the cases
# share what the process draws once, so they are never split into shards.
option(JX_TEST_PER_CASE "register every GoogleTest case as a CTest entry of its own" OFF)
set(JX_TEST_SHARD_CASES 12 CACHE STRING "GoogleTest cases per CTest entry (one process each)")

# Test programs compile with one precompiled GoogleTest header and at -O0 whatever the tree: their
# own code is checks and set-up, and optimising what GoogleTest's macros expand to was a third of
# their compile, for no time won when they run (the code under test keeps the tree's flags): the
# whole test run took as long with either in both trees.
set(JX_TEST_OPT -O0)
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

# jx_test_headers(<file> <out var>): the file and every test header it includes in quotes (found
# beside the including file or under tests/), through the headers they include in turn.
function(jx_test_headers file out)
  get_property(known GLOBAL PROPERTY JX_TEST_HEADERS_${file} SET)
  if(known)
    get_property(r GLOBAL PROPERTY JX_TEST_HEADERS_${file})
    set(${out} "${r}" PARENT_SCOPE)
    return()
  endif()
  set(seen ${file})
  set(todo ${file})
  while(todo)
    list(POP_FRONT todo f)
    file(STRINGS ${f} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    get_filename_component(here ${f} DIRECTORY)
    foreach(line ${includes})
      if(NOT line MATCHES "\"([^\"]+)\"")
        continue()
      endif()
      foreach(d ${here} ${CMAKE_SOURCE_DIR}/tests)
        if(EXISTS ${d}/${CMAKE_MATCH_1} AND NOT IS_DIRECTORY ${d}/${CMAKE_MATCH_1})
          get_filename_component(h ${d}/${CMAKE_MATCH_1} REALPATH)
          if(NOT h IN_LIST seen)
            list(APPEND seen ${h})
            list(APPEND todo ${h})
          endif()
          break()
        endif()
      endforeach()
    endforeach()
  endwhile()
  set_property(GLOBAL PROPERTY JX_TEST_HEADERS_${file} "${seen}")
  set(${out} "${seen}" PARENT_SCOPE)
endfunction()

# jx_uses_gtest(<file> <out var>): whether the file, or a test header it includes, includes
# GoogleTest.
function(jx_uses_gtest file out)
  jx_test_headers(${file} headers)
  foreach(h ${headers})
    file(STRINGS ${h} found REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]g(test|mock)/")
    if(found)
      set(${out} ON PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} OFF PARENT_SCOPE)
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
  # scripts/shuffle-tests runs each program whole from a list of them: name, program, the filter
  # that leaves out the isolated cases ("-" for none; "each" for a program that runs a case per
  # process, JX_TEST_ALONE_PROGRAMS), command prefix.
  if(target IN_LIST JX_TEST_ALONE_PROGRAMS)
    set(manifest_filter "each")
  elseif(filter)
    set(manifest_filter ${filter})
  else()
    set(manifest_filter "-")
  endif()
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
    jx_test_manifest_line(${prefix}.${name} ${target} ${manifest_filter} "${emulator}")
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
  set_target_properties(${target} PROPERTIES JX_TEST_NAME ${prefix}.${name} JX_TEST_SOURCE ${source}
    JX_TEST_SHARDS ${shards} JX_TEST_TIMEOUT ${timeout} JX_TEST_COST ${cost}
    JX_TEST_ENTRY_ENV "${T_ENV}" JX_TEST_FILTER "${filter}" JX_TEST_MANIFEST_FILTER "${manifest_filter}"
    JX_TEST_LOCK "${JX_TEST_LOCK_${target}}")
  # Its entries come once the programs are known: a source may be compiled with others into one
  # program (jx_test_unity_groups).
  file(STRINGS ${source} environments REGEX "AddGlobalTestEnvironment")
  if(JX_TEST_UNITY_FILES GREATER 1 AND NOT environments AND NOT isolated_filter
      AND NOT target IN_LIST JX_TEST_OWN_PROGRAMS)
    set_property(GLOBAL APPEND PROPERTY JX_TEST_GROUPABLE ${target})
  else()
    jx_test_entries(${target} ${target} "")
  endif()
endfunction()

# jx_test_manifest_line(<entry name> <program target> <filter> <command prefix list>)
function(jx_test_manifest_line name program filter prefix)
  string(REPLACE ";" "\t" prefix_fields "${prefix}")
  set_property(GLOBAL APPEND_STRING PROPERTY JX_TEST_PROGRAM_LINES
    "${name}\t$<TARGET_FILE:${program}>\t${filter}\t${prefix_fields}\n")
endfunction()

# jx_test_entries(<test target> <program target> <file>): the CTest entries (one per shard) of a
# test source's cases, run by the program built from it; <file>, when given, is the source's path
# under tests/, which a program of several sources takes from JX_TEST_FILE.
function(jx_test_entries target program file)
  foreach(p NAME SHARDS TIMEOUT COST ENTRY_ENV FILTER MANIFEST_FILTER LOCK)
    get_target_property(${p} ${target} JX_TEST_${p})
  endforeach()
  foreach(p ENTRY_ENV FILTER LOCK)
    if(NOT ${p})
      set(${p} "")
    endif()
  endforeach()
  if(file)
    list(APPEND ENTRY_ENV "JX_TEST_FILE=${file}")
  endif()
  set(prefix env ${JX_TEST_ENV} ${ENTRY_ENV})
  jx_test_manifest_line(${NAME} ${program} "${MANIFEST_FILTER}" "${prefix}")
  set(lock_property "")
  if(LOCK)
    set(lock_property RESOURCE_LOCK ${LOCK})
  endif()
  math(EXPR last "${SHARDS} - 1")
  foreach(i RANGE ${last})
    if(SHARDS EQUAL 1)
      set(test_name ${NAME})
    else()
      set(test_name ${NAME}.${i})
    endif()
    add_test(NAME ${test_name}
      COMMAND env GTEST_TOTAL_SHARDS=${SHARDS} GTEST_SHARD_INDEX=${i} ${JX_TEST_ENV} ${ENTRY_ENV}
        $<TARGET_FILE:${program}> ${FILTER})
    # Long entries start first, so a slow GPU program does not end the run alone on one core.
    set_tests_properties(${test_name} PROPERTIES TIMEOUT ${TIMEOUT} COST ${COST} ${lock_property})
  endforeach()
endfunction()

# Test sources that build alike (the same libraries, flags, extra sources and dependencies, in one
# folder) compile as one source into one program, a few at a time: parsing GoogleTest and our
# headers and instantiating their templates is most of what a test source costs to compile, and
# the program links once. Each source keeps its own CTest entries, which run only its cases
# (tests/file_main.cpp). A source that registers a test environment itself, whose program other
# entries run by name (JX_TEST_OWN_PROGRAMS), or whose cases need processes of their own keeps a
# program of its own; so does one whose suites share a name with another's in the group.
set(JX_TEST_UNITY_FILES 8 CACHE STRING "test sources at most compiled as one program (1: each alone)")
set(JX_TEST_UNITY_BYTES 160000 CACHE STRING "source bytes at most in a program of several test sources")

# jx_test_environment_headers(<file> <out var>): the test headers the file includes (directly or
# through others) that register a GoogleTest environment: every source of a program runs those.
function(jx_test_environment_headers file out)
  jx_test_headers(${file} headers)
  list(REMOVE_ITEM headers ${file})
  set(r)
  foreach(h ${headers})
    file(STRINGS ${h} registers REGEX "AddGlobalTestEnvironment")
    if(registers)
      list(APPEND r ${h})
    endif()
  endforeach()
  list(SORT r)
  set(${out} "${r}" PARENT_SCOPE)
endfunction()

# jx_test_unity_groups(): called once every test program is declared, in the folder that declared
# them; gives every program's entries to CTest.
function(jx_test_unity_groups)
  get_property(targets GLOBAL PROPERTY JX_TEST_GROUPABLE)
  set(keys)
  foreach(t ${targets})
    get_target_property(main ${t} JX_TEST_SOURCE)
    get_target_property(srcs ${t} SOURCES)
    list(REMOVE_ITEM srcs ${main})
    get_filename_component(folder ${main} DIRECTORY)
    jx_test_environment_headers(${main} envs)
    set(key "${folder}|${srcs}|${envs}")
    foreach(p INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS LINK_LIBRARIES LINK_OPTIONS
        MANUALLY_ADDED_DEPENDENCIES)
      get_target_property(v ${t} ${p})
      string(APPEND key "|${v}")
    endforeach()
    string(SHA1 k "${key}")
    if(NOT k IN_LIST keys)
      list(APPEND keys ${k})
    endif()
    set_property(GLOBAL APPEND PROPERTY JX_TEST_UNITY_${k} ${t})
  endforeach()

  if(keys AND NOT TARGET jx_test_file_main)
    add_library(jx_test_file_main OBJECT ${CMAKE_SOURCE_DIR}/tests/file_main.cpp)
    target_compile_options(jx_test_file_main PRIVATE ${JX_WARNINGS} ${JX_TEST_OPT})
    target_compile_definitions(jx_test_file_main PRIVATE ${JX_TEST_DEFINES})
    target_link_libraries(jx_test_file_main PRIVATE GTest::gtest)
    target_precompile_headers(jx_test_file_main REUSE_FROM jx_test_pch)
  endif()
  set(count 0)
  foreach(k ${keys})
    get_property(members GLOBAL PROPERTY JX_TEST_UNITY_${k})
    # First fit: a source joins the first group with room for it and no suite of its name.
    set(groups 0)
    foreach(t ${members})
      get_target_property(main ${t} JX_TEST_SOURCE)
      file(SIZE ${main} n_bytes)
      file(STRINGS ${main} decls REGEX "^[ \t]*(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\\([ \t]*[A-Za-z0-9_]+")
      set(suites)
      foreach(d ${decls})
        string(REGEX MATCH "\\([ \t]*([A-Za-z0-9_]+)" m "${d}")
        list(APPEND suites ${CMAKE_MATCH_1})
      endforeach()
      list(REMOVE_DUPLICATES suites)
      set(placed -1)
      if(groups GREATER 0)
        math(EXPR last "${groups} - 1")
        foreach(g RANGE ${last})
          list(LENGTH g${g}_targets n_files)
          math(EXPR total "${g${g}_bytes} + ${n_bytes}")
          if(n_files GREATER_EQUAL JX_TEST_UNITY_FILES OR total GREATER JX_TEST_UNITY_BYTES)
            continue()
          endif()
          set(clash OFF)
          foreach(s ${suites})
            if(s IN_LIST g${g}_suites)
              set(clash ON)
              break()
            endif()
          endforeach()
          if(NOT clash)
            set(placed ${g})
            break()
          endif()
        endforeach()
      endif()
      if(placed EQUAL -1)
        set(placed ${groups})
        math(EXPR groups "${groups} + 1")
        set(g${placed}_targets)
        set(g${placed}_suites)
        set(g${placed}_bytes 0)
      endif()
      list(APPEND g${placed}_targets ${t})
      list(APPEND g${placed}_suites ${suites})
      math(EXPR g${placed}_bytes "${g${placed}_bytes} + ${n_bytes}")
    endforeach()

    math(EXPR last "${groups} - 1")
    foreach(g RANGE ${last})
      list(LENGTH g${g}_targets n_files)
      if(n_files EQUAL 1)
        jx_test_entries(${g${g}_targets} ${g${g}_targets} "")
        continue()
      endif()
      list(GET g${g}_targets 0 first)
      get_target_property(main ${first} JX_TEST_SOURCE)
      get_filename_component(folder ${main} DIRECTORY)
      get_filename_component(folder ${folder} NAME)
      math(EXPR count "${count} + 1")
      set(program ${folder}_tests_${count})
      set(content "// ${program}: test sources compiled as one program, each run alone by JX_TEST_FILE.\n")
      set(files)
      foreach(t ${g${g}_targets})
        get_target_property(main ${t} JX_TEST_SOURCE)
        file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/tests ${main})
        string(APPEND content "#include \"${rel}\"\n")
        list(APPEND files ${rel})
      endforeach()
      # Rewritten only when it changes, so a new configure recompiles nothing.
      set(unity ${CMAKE_CURRENT_BINARY_DIR}/unity/${program}.cpp)
      file(WRITE ${unity}.new "${content}")
      configure_file(${unity}.new ${unity} COPYONLY)
      get_target_property(srcs ${first} SOURCES)
      get_target_property(main ${first} JX_TEST_SOURCE)
      list(REMOVE_ITEM srcs ${main})
      add_executable(${program} ${unity} ${srcs})
      foreach(p INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS LINK_OPTIONS)
        get_target_property(v ${first} ${p})
        if(v)
          set_property(TARGET ${program} PROPERTY ${p} "${v}")
        endif()
      endforeach()
      get_target_property(libs ${first} LINK_LIBRARIES)
      list(REMOVE_ITEM libs GTest::gtest_main)
      target_link_libraries(${program} PRIVATE ${libs} jx_test_file_main)
      # Its sources are included, so GCC takes their anonymous-namespace fixtures for a header's.
      target_compile_options(${program} PRIVATE -Wno-subobject-linkage)
      target_precompile_headers(${program} REUSE_FROM jx_test_pch)
      get_target_property(deps ${first} MANUALLY_ADDED_DEPENDENCIES)
      if(deps)
        add_dependencies(${program} ${deps})
      endif()
      set_property(GLOBAL APPEND PROPERTY JX_TEST_TARGETS ${program})
      set_property(GLOBAL APPEND PROPERTY JX_TEST_MAIN_SOURCES ${unity})
      foreach(t ${g${g}_targets})
        list(POP_FRONT files rel)
        set_target_properties(${t} PROPERTIES EXCLUDE_FROM_ALL ON)
        jx_test_entries(${t} ${program} ${rel})
      endforeach()
    endforeach()
  endforeach()
endfunction()
