# Folders shared by several parts keep each part's targets in a *.cmake fragment of its own;
# base.cmake (if any) comes first and declares what the others extend.
macro(tvm_include_fragments)
  if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/base.cmake")
    include("${CMAKE_CURRENT_SOURCE_DIR}/base.cmake")
  endif()
  file(GLOB _tvm_fragments CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cmake")
  list(SORT _tvm_fragments)
  foreach(_f IN LISTS _tvm_fragments)
    if(NOT _f STREQUAL "${CMAKE_CURRENT_SOURCE_DIR}/base.cmake")
      include(${_f})
    endif()
  endforeach()
endmacro()
