# tavimora-data: command-line checks and reads of the encrypted records.
add_library(tvm_data_tool STATIC
  ${CMAKE_CURRENT_LIST_DIR}/data_tool/data_tool.cpp ${CMAKE_CURRENT_LIST_DIR}/data_tool/data_tool.h)
target_include_directories(tvm_data_tool PUBLIC ${CMAKE_CURRENT_LIST_DIR}/data_tool)
# tvm_crypto is declared by the security folder, which is configured after this one.
target_link_libraries(tvm_data_tool PUBLIC tvm_storage tvm_crypto Qt6::Core PRIVATE Tvm::Warnings)

add_executable(tavimora-data ${CMAKE_CURRENT_LIST_DIR}/data_tool/main.cpp)
target_link_libraries(tavimora-data PRIVATE tvm_data_tool Tvm::Warnings)
install(TARGETS tavimora-data RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
