# tvm_crypto: encryption at rest (Fernet tokens, PBKDF2 key from the password, salt file).
add_library(tvm_crypto STATIC
  ${CMAKE_CURRENT_LIST_DIR}/encryption_handler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/encryption_handler_default_salt.cpp
  ${CMAKE_CURRENT_LIST_DIR}/encryption_handler.h
  ${CMAKE_CURRENT_LIST_DIR}/fernet.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fernet.h)
target_include_directories(tvm_crypto PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tvm_crypto
  PUBLIC tvm_storage Qt6::Core nlohmann_json::nlohmann_json
  PRIVATE OpenSSL::Crypto Tvm::Warnings)
