# Start-up delay of tool discovery and encoder selection: trial encodes one after another
# versus all at once. Run: bench/video_startup_bench [ffmpeg] [rounds]
add_executable(video_startup_bench ${CMAKE_CURRENT_LIST_DIR}/video_startup.cpp)
target_link_libraries(video_startup_bench PRIVATE tvm_video Tvm::Warnings)
