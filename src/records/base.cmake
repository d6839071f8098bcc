# tvm_storage: data locations, atomic writes, the JSON writer and case tables.
# Qt Core only; the security library builds on it. Other fragments add their sources.
add_library(tvm_storage STATIC
  ${CMAKE_CURRENT_LIST_DIR}/error.h
  ${CMAKE_CURRENT_LIST_DIR}/console.cpp ${CMAKE_CURRENT_LIST_DIR}/console.h)
target_include_directories(tvm_storage PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tvm_storage PUBLIC Qt6::Core nlohmann_json::nlohmann_json PRIVATE Tvm::Warnings)
