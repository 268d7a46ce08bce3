# The desktop service tests (trash, file manager) run in their own executable: GLib caches HOME
# and XDG_DATA_HOME at first use, so its main() points them into a folder of the run first.
if(VERMOLE_BUILD_TESTS)
  file(GLOB DESKTOP_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/native/desktop/*.cpp)
  add_executable(vermole_desktop_tests ${DESKTOP_TESTS})
  target_link_libraries(vermole_desktop_tests PRIVATE vermole_core GTest::gtest)
  gtest_discover_tests(vermole_desktop_tests TEST_PREFIX "desktop." DISCOVERY_TIMEOUT 30)
endif()
