# Every dependency comes from Debian 12 packages (see scripts/install-deps.sh).

find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Network Charts Test)
find_package(OpenSSL 3 REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBXCRYPT REQUIRED IMPORTED_TARGET libxcrypt)
# The playback engine decodes the video being timed, and the smart trim of a saved case cuts
# and joins it, with FFmpeg's libraries (Debian's 5.1).
pkg_check_modules(LIBAV REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libswscale)

# Debian's narrow OpenCV packages ship no OpenCVConfig.cmake: locate them by hand.
find_path(OPENCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4 REQUIRED)
set(_tvm_opencv_modules core imgproc imgcodecs videoio)
add_library(tvm_opencv INTERFACE)
foreach(_mod IN LISTS _tvm_opencv_modules)
  find_library(OPENCV_${_mod}_LIBRARY NAMES opencv_${_mod} REQUIRED)
  target_link_libraries(tvm_opencv INTERFACE ${OPENCV_${_mod}_LIBRARY})
endforeach()
# SYSTEM: OpenCV 4.6's headers warn under C++20.
target_include_directories(tvm_opencv SYSTEM INTERFACE ${OPENCV_INCLUDE_DIR})
add_library(Tvm::OpenCV ALIAS tvm_opencv)

if(TAVIMORA_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(TAVIMORA_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
