# Encryption at rest: token throughput and key-derivation cost.
add_executable(bench_crypto ${CMAKE_CURRENT_LIST_DIR}/bench_crypto.cpp)
target_link_libraries(bench_crypto PRIVATE tvm_crypto benchmark::benchmark Tvm::Warnings)
