# Data locations: the data directory, case-table redirection, migration, default files.
tvm_add_test(test_app_paths SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_app_paths.cpp LIBS tvm_storage)
target_compile_definitions(test_app_paths PRIVATE
  TVM_SOURCE_RESOURCE_DIR="${TAVIMORA_SOURCE_RESOURCE_DIR}")
