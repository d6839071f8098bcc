# Encryption at rest. The interop test runs /usr/bin/python3 with python3-cryptography.
tvm_add_test(test_encryption
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_encryption_handler.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_encryption_fernet.cpp
  LIBS tvm_crypto)
