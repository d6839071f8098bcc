# Data locations: the data directory, the case-totals folder and the resource folder.
target_sources(tvm_storage PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/app_paths.cpp ${CMAKE_CURRENT_LIST_DIR}/app_paths.h)

# An installed build finds its resources relative to the executable's folder.
file(RELATIVE_PATH _tvm_resources_from_bindir
  "${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}"
  "${CMAKE_INSTALL_PREFIX}/${TAVIMORA_INSTALL_RESOURCE_SUBDIR}")
target_compile_definitions(tvm_storage PRIVATE
  TAVIMORA_SOURCE_RESOURCE_DIR="${TAVIMORA_SOURCE_RESOURCE_DIR}"
  TAVIMORA_RESOURCES_FROM_BINDIR="${_tvm_resources_from_bindir}")
