# Gameplay building blocks: procedural meshes, the mesh builder, the ECS world and colliders.
# The CPU tests upload through the recording renderer stub in tests/support: the linker sends
# the renderer's upload there (--wrap), so no device is needed.
if(TARGET jx_procgen)
  file(GLOB JX_KIT_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_test.cpp)
  foreach(s ${JX_KIT_TESTS})
    jx_add_gtest(kit ${s} LIBS jx_procgen ${JX_SUPPORT_LIB})
    get_filename_component(name ${s} NAME_WE)
    target_link_options(kit_${name} PRIVATE
      "-Wl,--wrap=_Z23renderer_upload_submeshP13RendererStatePK11SubMeshDesc")
  endforeach()
endif()
