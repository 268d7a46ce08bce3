# The engine's floor: one window with one web view, drawn as the editor draws, showing a line of
# text or the editor's own Monaco bundle. Built with everything else; bench/editor_feel.mjs runs
# it beside the editor (or by hand on a display: build/bench_floor text|monaco).
add_executable(bench_floor ${CMAKE_SOURCE_DIR}/bench/floor.cpp)
target_link_libraries(bench_floor PRIVATE vermole_shell)
