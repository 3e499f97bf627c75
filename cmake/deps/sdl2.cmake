# SDL2: the sound output's device (and, later, the window and input).
find_package(PkgConfig REQUIRED)
pkg_check_modules(JX_SDL2 REQUIRED IMPORTED_TARGET sdl2)
target_link_libraries(jx_core PUBLIC PkgConfig::JX_SDL2)
