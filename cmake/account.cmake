# The account topic: every HTTP request goes through libcurl; reply bodies are decoded with
# ICU's converters. Its tests talk to in-process cpp-httplib servers on the loopback.
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(ICU_ACCOUNT REQUIRED IMPORTED_TARGET icu-uc)
target_link_libraries(vermole_core PUBLIC PkgConfig::CURL PkgConfig::ICU_ACCOUNT)

pkg_check_modules(CPP_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

if(VERMOLE_BUILD_TESTS)
  target_link_libraries(vermole_native_tests PRIVATE PkgConfig::CPP_HTTPLIB)
  find_program(OPENSSL openssl REQUIRED)
  file(GLOB VERMOLE_HTTP_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/native/http_*_test.cpp)
  set_source_files_properties(${VERMOLE_HTTP_TESTS} PROPERTIES COMPILE_DEFINITIONS
    "VERMOLE_TEST_OPENSSL=\"${OPENSSL}\"")
  # A backend address that would carry the token in clear off the machine stops the configure.
  add_test(NAME server_url_refused_at_configure
    COMMAND ${CMAKE_COMMAND} -S ${CMAKE_SOURCE_DIR} -B ${CMAKE_BINARY_DIR}/refused-configure
            -DVERMOLE_SERVER_URL=http://example.com -DVERMOLE_BUILD_TESTS=OFF)
  set_tests_properties(server_url_refused_at_configure PROPERTIES
    PASS_REGULAR_EXPRESSION "VERMOLE_SERVER_URL must be https, or http to localhost")
endif()

# Built with everything else, run by hand: build/bench_http_request
add_executable(bench_http_request ${CMAKE_SOURCE_DIR}/bench/http_request.cpp)
target_link_libraries(bench_http_request PRIVATE vermole_core PkgConfig::CPP_HTTPLIB)
