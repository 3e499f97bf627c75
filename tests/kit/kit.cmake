# Gameplay building blocks: procedural meshes, the mesh builder, the ECS world and colliders.
# The CPU tests upload through the recording renderer stub in tests/support.
if(TARGET jx_procgen)
  file(GLOB JX_KIT_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_test.cpp)
  foreach(s ${JX_KIT_TESTS})
    jx_add_gtest(kit ${s} LIBS jx_procgen ${JX_SUPPORT_LIB})
  endforeach()
endif()
