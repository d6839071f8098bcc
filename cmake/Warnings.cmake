# Our own code builds without warnings under -Wall -Wextra.
add_library(tvm_warnings INTERFACE)
target_compile_options(tvm_warnings INTERFACE
  $<$<CXX_COMPILER_ID:GNU,Clang>:-Wall -Wextra -Wpedantic -Wshadow=local -Wno-missing-field-initializers>)
target_compile_definitions(tvm_warnings INTERFACE
  QT_NO_CAST_TO_ASCII)
add_library(Tvm::Warnings ALIAS tvm_warnings)
