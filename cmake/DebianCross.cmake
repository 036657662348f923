# Cross-compiles for another Debian architecture with the crossbuild-essential
# compilers and the target's multiarch libraries, and runs what it builds
# (test discovery, the tests) under qemu-user.
# usage: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/DebianCross.cmake -DTESSALOOM_CROSS_ARCH=arm64
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TESSALOOM_CROSS_ARCH)
if(TESSALOOM_CROSS_ARCH STREQUAL "arm64")
  set(triplet aarch64-linux-gnu)
  set(CMAKE_SYSTEM_PROCESSOR aarch64)
  set(qemu qemu-aarch64-static)
elseif(TESSALOOM_CROSS_ARCH STREQUAL "armhf")
  set(triplet arm-linux-gnueabihf)
  set(CMAKE_SYSTEM_PROCESSOR armv7l)
  set(qemu qemu-arm-static)
else()
  message(FATAL_ERROR "TESSALOOM_CROSS_ARCH must be arm64 or armhf, not '${TESSALOOM_CROSS_ARCH}'")
endif()

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${triplet}-gcc)
set(CMAKE_CXX_COMPILER ${triplet}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${triplet})
set(PKG_CONFIG_EXECUTABLE ${triplet}-pkg-config CACHE FILEPATH "pkg-config for the target")
find_program(TESSALOOM_QEMU ${qemu} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TESSALOOM_QEMU})
