# The work-folder side of the build: the sample files copied beside the executable (the seed of
# its default `data` folder), ICU for the listing's lower-casing, the listing benchmark, and
# the folder-watch tests once more under AddressSanitizer.

# resources/data -> <build>/resources/data, replaced whole so a removed sample does not linger.
file(GLOB_RECURSE VERMOLE_SAMPLE_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/data/*)
set(VERMOLE_SAMPLE_STAMP ${CMAKE_BINARY_DIR}/resources-data.stamp)
add_custom_command(
  OUTPUT ${VERMOLE_SAMPLE_STAMP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${CMAKE_BINARY_DIR}/resources/data
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/resources/data
          ${CMAKE_BINARY_DIR}/resources/data
  COMMAND ${CMAKE_COMMAND} -E touch ${VERMOLE_SAMPLE_STAMP}
  DEPENDS ${VERMOLE_SAMPLE_FILES}
  COMMENT "Copying the sample files beside the executable")
add_custom_target(vermole_sample_files ALL DEPENDS ${VERMOLE_SAMPLE_STAMP})
add_dependencies(vermole-editor vermole_sample_files)

# Locale-independent full lower-casing of names.
pkg_check_modules(ICU_UC REQUIRED IMPORTED_TARGET icu-uc)
target_link_libraries(vermole_core PUBLIC PkgConfig::ICU_UC)

# Built with everything else, run by hand: build/bench_list_files
add_executable(bench_list_files ${CMAKE_SOURCE_DIR}/bench/list_files_bench.cpp)
target_link_libraries(bench_list_files PRIVATE vermole_core)

if(VERMOLE_BUILD_TESTS)
  # The watcher's threads and its queued announcements under AddressSanitizer: only its own
  # sources and tests, so the rest of the build stays as it is.
  add_executable(vermole_watch_asan_tests
    ${CMAKE_SOURCE_DIR}/tests/native/watch_folder_test.cpp
    ${CMAKE_SOURCE_DIR}/src/files/watch_folder.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/linux/inotify_watcher.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/linux/system_error.cpp)
  target_include_directories(vermole_watch_asan_tests PRIVATE
    ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
  target_compile_options(vermole_watch_asan_tests PRIVATE -fsanitize=address -fno-omit-frame-pointer)
  target_link_options(vermole_watch_asan_tests PRIVATE -fsanitize=address)
  target_link_libraries(vermole_watch_asan_tests PRIVATE
    PkgConfig::GLIB nlohmann_json::nlohmann_json Threads::Threads GTest::gtest_main)
  add_test(NAME watch_folder_asan COMMAND vermole_watch_asan_tests)
endif()
