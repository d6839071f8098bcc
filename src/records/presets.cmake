# tvm_presets: the presets file and the choice of procedure modifier and case table.
# Qt Core only; the dialogs live in tvm_presets_ui (presets_ui.cmake).
add_library(tvm_presets STATIC
  ${CMAKE_CURRENT_LIST_DIR}/presets_file.cpp ${CMAKE_CURRENT_LIST_DIR}/presets_file.h
  ${CMAKE_CURRENT_LIST_DIR}/modifier_controller.cpp ${CMAKE_CURRENT_LIST_DIR}/modifier_controller.h)
target_include_directories(tvm_presets PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tvm_presets PUBLIC tvm_storage tvm_records Qt6::Core PRIVATE Tvm::Warnings)
