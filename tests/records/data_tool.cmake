# tavimora-data: check and cat on encrypted records; the interop case runs /usr/bin/python3
# with python3-cryptography and is skipped where that module is missing.
tvm_add_test(test_data_tool SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_data_tool.cpp
             LIBS tvm_data_tool tvm_crypto)
target_compile_definitions(test_data_tool PRIVATE TVM_DATA_TOOL_EXE="$<TARGET_FILE:tavimora-data>")
add_dependencies(test_data_tool tavimora-data)
