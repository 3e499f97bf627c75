# libdw (elfutils): function names and source lines for the plain-text crash report.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBDW REQUIRED IMPORTED_TARGET libdw)
target_link_libraries(jx_core PUBLIC PkgConfig::LIBDW)
