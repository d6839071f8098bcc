# tvm_security: security settings, local accounts (bcrypt through libxcrypt) and the audit
# log. Qt Core only; the dialogs live in tvm_security_ui (ui.cmake).
add_library(tvm_security STATIC
  ${CMAKE_CURRENT_LIST_DIR}/security_config.cpp ${CMAKE_CURRENT_LIST_DIR}/security_config.h
  ${CMAKE_CURRENT_LIST_DIR}/user.h
  ${CMAKE_CURRENT_LIST_DIR}/authentication_manager.cpp ${CMAKE_CURRENT_LIST_DIR}/authentication_manager.h
  ${CMAKE_CURRENT_LIST_DIR}/password_hash.cpp ${CMAKE_CURRENT_LIST_DIR}/password_hash.h
  ${CMAKE_CURRENT_LIST_DIR}/iso_time.cpp ${CMAKE_CURRENT_LIST_DIR}/iso_time.h
  ${CMAKE_CURRENT_LIST_DIR}/audit_logger.cpp ${CMAKE_CURRENT_LIST_DIR}/audit_logger.h
  ${CMAKE_CURRENT_LIST_DIR}/default_admin_password.cpp ${CMAKE_CURRENT_LIST_DIR}/default_admin_password.h)
target_include_directories(tvm_security PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tvm_security
  PUBLIC tvm_crypto tvm_storage Qt6::Core nlohmann_json::nlohmann_json
  PRIVATE PkgConfig::LIBXCRYPT OpenSSL::Crypto Tvm::Warnings)
