# Plot windows: their page tests read small fixtures; the window benchmark is built here and
# run by hand on a display (bench/plot_window.sh).
if(VERMOLE_BUILD_TESTS)
  file(GLOB VERMOLE_PLOT_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/native/plot_*_test.cpp)
  set_source_files_properties(${VERMOLE_PLOT_TESTS} PROPERTIES COMPILE_DEFINITIONS
    "VERMOLE_TEST_PLOT_FIXTURES=\"${CMAKE_SOURCE_DIR}/tests/fixtures/plot\"")
endif()

add_executable(bench_plot_window ${CMAKE_SOURCE_DIR}/bench/plot_window.cpp)
target_link_libraries(bench_plot_window PRIVATE vermole_shell)
