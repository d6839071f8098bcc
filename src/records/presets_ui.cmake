# tvm_presets_ui: the presets dialogs and the main window's procedure field operations.
add_library(tvm_presets_ui STATIC
  ${CMAKE_CURRENT_LIST_DIR}/procedure_preset_dialog.cpp ${CMAKE_CURRENT_LIST_DIR}/procedure_preset_dialog.h
  ${CMAKE_CURRENT_LIST_DIR}/optional_modifier_dialog.cpp ${CMAKE_CURRENT_LIST_DIR}/optional_modifier_dialog.h
  ${CMAKE_CURRENT_LIST_DIR}/procedure_selection.cpp ${CMAKE_CURRENT_LIST_DIR}/procedure_selection.h)
target_include_directories(tvm_presets_ui PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tvm_presets_ui PUBLIC tvm_presets tvm_prompts Qt6::Widgets PRIVATE Tvm::Warnings)
