# Builds that look for memory errors, undefined behaviour and bad input (each in a build folder
# of its own; see "Reliability" in the README).
#   TVM_SANITIZE: everything with AddressSanitizer and UndefinedBehaviorSanitizer; any
#                 undefined behaviour ends the program (scripts/test.sh --sanitize).
#   TVM_FUZZ:     the same sanitizers with libFuzzer coverage, and the fuzz targets of
#                 tests/fuzz (clang only; scripts/fuzz.sh).
option(TVM_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(TVM_FUZZ "Build the libFuzzer targets (clang only)" OFF)

set(_tvm_sanitizers -fsanitize=address,undefined -fno-sanitize-recover=undefined
                    -fno-omit-frame-pointer)
if(TVM_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TVM_FUZZ needs clang (libFuzzer): -DCMAKE_CXX_COMPILER=clang++-14")
  endif()
  add_compile_options(${_tvm_sanitizers} -fsanitize=fuzzer-no-link)
  add_link_options(-fsanitize=address,undefined)
elseif(TVM_SANITIZE)
  add_compile_options(${_tvm_sanitizers})
  add_link_options(-fsanitize=address,undefined)
endif()
