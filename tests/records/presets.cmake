# The presets file, the choice of modifier and case table, the presets dialogs.
tvm_add_test(test_presets_file
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_presets_file.cpp LIBS tvm_presets)
tvm_add_test(test_modifier_controller
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_modifier_controller.cpp LIBS tvm_presets tvm_crypto)
tvm_add_test(test_presets_dialog
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_presets_dialog.cpp LIBS tvm_presets_ui)
tvm_add_test(test_presets_window
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_presets_window.cpp LIBS tvm_presets_ui)
