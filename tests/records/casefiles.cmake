# Saving a case, autosave, loading a case and cases logged without video.
tvm_add_test(test_save_case
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_save_case.cpp ${CMAKE_CURRENT_LIST_DIR}/test_save_case_flow.cpp
  LIBS tvm_casefiles_ui)
tvm_add_test(test_load_case SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_load_case.cpp
  LIBS tvm_casefiles_ui)
tvm_add_test(test_autosave SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_autosave.cpp
  LIBS tvm_casefiles tvm_video)
tvm_add_test(test_no_video_case SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_no_video_case.cpp
  LIBS tvm_casefiles_ui)
tvm_add_test(test_fastest_case SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_fastest_case.cpp
  LIBS tvm_casefiles)
