# Playback through the real tick code against a raw decode loop, and frame-step latency.
# A small timing program (not Google Benchmark): each figure needs seconds of wall-clock
# playback driven by the real frame timer. Generates its 1080p test files into /tmp.
add_executable(timing_playback_bench ${CMAKE_CURRENT_LIST_DIR}/timing_playback_bench.cpp)
target_link_libraries(timing_playback_bench PRIVATE tvm_timing_ui Qt6::Widgets Tvm::Warnings)
