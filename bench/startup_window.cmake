# Cost of building the main window (widgets, menus, theme) and of closing it, offscreen.
add_executable(startup_window_bench ${CMAKE_CURRENT_LIST_DIR}/startup_window.cpp)
target_link_libraries(startup_window_bench PRIVATE tvm_app tvm_test_support benchmark::benchmark
                      Tvm::Warnings)
