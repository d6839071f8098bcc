# Saving a case, autosave, loading a case and cases logged without video.
tvm_add_test(test_save_case
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_save_case.cpp ${CMAKE_CURRENT_LIST_DIR}/test_save_case_flow.cpp
  LIBS tvm_casefiles_ui)
