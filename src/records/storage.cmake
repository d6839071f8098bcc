# Case tables, step columns, atomic writes and the JSON writer (Qt Core only).
target_sources(tvm_storage PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/case_table.cpp ${CMAKE_CURRENT_LIST_DIR}/case_table.h
  ${CMAKE_CURRENT_LIST_DIR}/step_columns.cpp ${CMAKE_CURRENT_LIST_DIR}/step_columns.h
  ${CMAKE_CURRENT_LIST_DIR}/atomic_write.cpp ${CMAKE_CURRENT_LIST_DIR}/atomic_write.h
  ${CMAKE_CURRENT_LIST_DIR}/json_writer.cpp ${CMAKE_CURRENT_LIST_DIR}/json_writer.h)

