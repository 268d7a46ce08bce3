# Run supervision: its tests run fixture scripts on the assembled runtime; its benchmark is
# built here and run by hand.
if(VERMOLE_BUILD_TESTS)
  file(GLOB VERMOLE_RUN_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/native/run_*_test.cpp)
  set_source_files_properties(${VERMOLE_RUN_TESTS} PROPERTIES COMPILE_DEFINITIONS
    "VERMOLE_TEST_PYTHON_RUNTIME=\"${CMAKE_BINARY_DIR}/resources/python\";VERMOLE_TEST_RUN_FIXTURES=\"${CMAKE_SOURCE_DIR}/tests/fixtures/run\"")
endif()

add_executable(bench_run_output ${CMAKE_SOURCE_DIR}/bench/run_output.cpp)
target_link_libraries(bench_run_output PRIVATE vermole_core)
target_compile_definitions(bench_run_output PRIVATE
  "VERMOLE_BENCH_PYTHON_RUNTIME=\"${CMAKE_BINARY_DIR}/resources/python\"")
add_dependencies(bench_run_output vermole_python_runtime)
