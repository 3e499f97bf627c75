# fontconfig: the installed fonts, their matching and the per-character fallback.
find_package(PkgConfig REQUIRED)
pkg_check_modules(JX_FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
target_link_libraries(jx_core PUBLIC PkgConfig::JX_FONTCONFIG)
