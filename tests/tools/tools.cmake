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
