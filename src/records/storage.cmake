# Case tables, step columns, atomic writes and the JSON writer (Qt Core only).
target_sources(tvm_storage PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/case_table.cpp ${CMAKE_CURRENT_LIST_DIR}/case_table.h
  ${CMAKE_CURRENT_LIST_DIR}/step_columns.cpp ${CMAKE_CURRENT_LIST_DIR}/step_columns.h
  ${CMAKE_CURRENT_LIST_DIR}/atomic_write.cpp ${CMAKE_CURRENT_LIST_DIR}/atomic_write.h
  ${CMAKE_CURRENT_LIST_DIR}/json_writer.cpp ${CMAKE_CURRENT_LIST_DIR}/json_writer.h)

# Plain or encrypted storage of patient-data files; owned by the main window.
add_library(tvm_records STATIC
  ${CMAKE_CURRENT_LIST_DIR}/case_storage.cpp ${CMAKE_CURRENT_LIST_DIR}/case_storage.h)
target_link_libraries(tvm_records PUBLIC tvm_storage tvm_crypto PRIVATE Tvm::Warnings)
