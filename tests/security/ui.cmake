# Login, account dialogs, session lock and the Security menu, with a stand-in main window.
tvm_add_test(test_login SOURCES test_login.cpp security_ui_fixture.h LIBS tvm_security_ui)
target_compile_definitions(test_login PRIVATE TVM_RESOURCE_DIR="${PROJECT_SOURCE_DIR}/resources")
tvm_add_test(test_session SOURCES test_session.cpp security_ui_fixture.h LIBS tvm_security_ui Qt6::Test)
