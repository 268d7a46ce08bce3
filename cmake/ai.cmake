# The AI topic: its question goes through the account topic's libcurl client and reads replies
# with the same body decoding; both are linked into the core by cmake/account.cmake, which is
# read first. Its tests use the in-process loopback servers of the HTTP tests.
if(NOT TARGET PkgConfig::CURL)
  pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
  target_link_libraries(vermole_core PUBLIC PkgConfig::CURL)
endif()
