# tvm_casefiles: case folders, case files, the case-table rows of a saved case, autosave,
# reading case files back and cases logged without video. Qt Core only; no widgets.
add_library(tvm_casefiles STATIC
  ${CMAKE_CURRENT_LIST_DIR}/case_folder.cpp ${CMAKE_CURRENT_LIST_DIR}/case_folder.h
  ${CMAKE_CURRENT_LIST_DIR}/case_file.cpp ${CMAKE_CURRENT_LIST_DIR}/case_file.h
  ${CMAKE_CURRENT_LIST_DIR}/case_saver_rows.cpp ${CMAKE_CURRENT_LIST_DIR}/case_saver_rows.h
  ${CMAKE_CURRENT_LIST_DIR}/case_saver_command.cpp ${CMAKE_CURRENT_LIST_DIR}/case_saver_command.h
  ${CMAKE_CURRENT_LIST_DIR}/save_status.cpp ${CMAKE_CURRENT_LIST_DIR}/save_status.h
  ${CMAKE_CURRENT_LIST_DIR}/autosave.cpp ${CMAKE_CURRENT_LIST_DIR}/autosave.h
  ${CMAKE_CURRENT_LIST_DIR}/case_loader.cpp ${CMAKE_CURRENT_LIST_DIR}/case_loader.h
  ${CMAKE_CURRENT_LIST_DIR}/no_video_case.cpp ${CMAKE_CURRENT_LIST_DIR}/no_video_case.h
  ${CMAKE_CURRENT_LIST_DIR}/fastest_case.cpp ${CMAKE_CURRENT_LIST_DIR}/fastest_case.h)
target_include_directories(tvm_casefiles PUBLIC ${CMAKE_CURRENT_LIST_DIR})
# tvm_crypto, tvm_drawing and tvm_timing are declared by folders configured after this one.
target_link_libraries(tvm_casefiles
  PUBLIC tvm_records tvm_storage tvm_timing tvm_drawing tvm_crypto Qt6::Core
         nlohmann_json::nlohmann_json
  PRIVATE Tvm::Warnings)

# tvm_casefiles_ui: the save, load and no-video actions with their prompts and dialog.
add_library(tvm_casefiles_ui STATIC
  ${CMAKE_CURRENT_LIST_DIR}/case_saver.cpp ${CMAKE_CURRENT_LIST_DIR}/case_saver.h
  ${CMAKE_CURRENT_LIST_DIR}/case_loader_prompts.cpp ${CMAKE_CURRENT_LIST_DIR}/case_loader_prompts.h
  ${CMAKE_CURRENT_LIST_DIR}/no_video_case_dialog.cpp ${CMAKE_CURRENT_LIST_DIR}/no_video_case_dialog.h)
target_include_directories(tvm_casefiles_ui PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tvm_casefiles_ui PUBLIC tvm_casefiles tvm_video tvm_prompts Qt6::Widgets
                      PRIVATE Tvm::Warnings)
