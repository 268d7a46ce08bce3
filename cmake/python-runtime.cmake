# The shipped Python runtime: assembled from Debian's python3 into <build>/resources/python,
# beside the executable. The script keeps a stamp of its inputs, so a build with nothing
# changed only compares it.
set(VERMOLE_PYTHON_RUNTIME ${CMAKE_BINARY_DIR}/resources/python)
add_custom_target(vermole_python_runtime ALL
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/build-python-runtime.sh ${VERMOLE_PYTHON_RUNTIME}
  VERBATIM)
add_dependencies(vermole-editor vermole_python_runtime)

if(VERMOLE_BUILD_TESTS)
  # The interpreter and venv tests run stub interpreters from the fixtures and the assembled
  # runtime itself.
  add_dependencies(vermole_native_tests vermole_python_runtime)
  file(GLOB VERMOLE_PYTHON_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/native/python_*_test.cpp)
  set_source_files_properties(${VERMOLE_PYTHON_TESTS} PROPERTIES COMPILE_DEFINITIONS
    "VERMOLE_TEST_PYTHON_RUNTIME=\"${VERMOLE_PYTHON_RUNTIME}\";VERMOLE_TEST_PYTHON_FIXTURES=\"${CMAKE_SOURCE_DIR}/tests/fixtures/python\"")
endif()
