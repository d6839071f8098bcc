# Case tables: parsing, writing and the plain/encrypted round trip through CaseStorage.
add_executable(bench_storage ${CMAKE_CURRENT_LIST_DIR}/bench_storage.cpp)
target_link_libraries(bench_storage PRIVATE tvm_records benchmark::benchmark Tvm::Warnings)
