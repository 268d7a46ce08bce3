# The update tests install this stand-in for a new version and check that it was started.
if(VERMOLE_BUILD_TESTS)
  add_executable(vermole_update_fixture ${CMAKE_SOURCE_DIR}/tests/fixtures/update/records_args.c)
endif()
