# The sign-in token is sealed with libsodium.
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
target_link_libraries(vermole_core PUBLIC PkgConfig::SODIUM)
