# tvm_security_ui: the login and account dialogs, the security settings and audit viewer
# dialogs, and SecuritySession, which the main window drives its login, lock and Security
# menu through.
add_library(tvm_security_ui STATIC
  ${CMAKE_CURRENT_LIST_DIR}/dialog_style.cpp ${CMAKE_CURRENT_LIST_DIR}/dialog_style.h
  ${CMAKE_CURRENT_LIST_DIR}/login_dialog.cpp ${CMAKE_CURRENT_LIST_DIR}/login_dialog.h
  ${CMAKE_CURRENT_LIST_DIR}/create_account_dialog.cpp ${CMAKE_CURRENT_LIST_DIR}/create_account_dialog.h
  ${CMAKE_CURRENT_LIST_DIR}/recovery_dialog.cpp ${CMAKE_CURRENT_LIST_DIR}/recovery_dialog.h
  ${CMAKE_CURRENT_LIST_DIR}/change_password_dialog.cpp ${CMAKE_CURRENT_LIST_DIR}/change_password_dialog.h
  ${CMAKE_CURRENT_LIST_DIR}/recovery_key_dialog.cpp ${CMAKE_CURRENT_LIST_DIR}/recovery_key_dialog.h
  ${CMAKE_CURRENT_LIST_DIR}/security_settings_dialog.cpp ${CMAKE_CURRENT_LIST_DIR}/security_settings_dialog.h
  ${CMAKE_CURRENT_LIST_DIR}/audit_viewer_dialog.cpp ${CMAKE_CURRENT_LIST_DIR}/audit_viewer_dialog.h
  ${CMAKE_CURRENT_LIST_DIR}/security_session.cpp ${CMAKE_CURRENT_LIST_DIR}/security_session.h)
target_include_directories(tvm_security_ui PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tvm_security_ui
  PUBLIC tvm_security tvm_prompts Qt6::Widgets
  PRIVATE Tvm::Warnings)
