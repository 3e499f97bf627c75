# SDL2: the sound output's device (and, later, the window and input).
find_package(SDL2 CONFIG QUIET)
if(TARGET SDL2::SDL2)
  target_link_libraries(jx_core PUBLIC SDL2::SDL2)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(JX_SDL2 REQUIRED IMPORTED_TARGET sdl2)
  target_link_libraries(jx_core PUBLIC PkgConfig::JX_SDL2)
endif()
