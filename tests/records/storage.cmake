# Case tables, step columns, atomic writes, the JSON writer and case storage.
tvm_add_test(test_case_table SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_case_table.cpp LIBS tvm_storage)
tvm_add_test(test_json_writer SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_json_writer.cpp LIBS tvm_storage)
tvm_add_test(test_atomic_write SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_atomic_write.cpp LIBS tvm_storage)
tvm_add_test(test_case_storage SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_case_storage.cpp LIBS tvm_records)
