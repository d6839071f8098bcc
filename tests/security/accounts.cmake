# Accounts, audit log and security settings (no widgets).
tvm_add_test(test_auth SOURCES test_auth.cpp security_test_support.h LIBS tvm_security TIMEOUT 600)
tvm_add_test(test_audit SOURCES test_audit.cpp security_test_support.h LIBS tvm_security)
tvm_add_test(test_security_config SOURCES test_security_config.cpp LIBS tvm_security)
