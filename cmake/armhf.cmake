# Cross-compiles crossrun for armhf Linux (armhf in Debian) with Debian's cross compiler
# (apt-get install g++-arm-linux-gnueabihf; qemu-user-static runs the result):
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/armhf.cmake && cmake --build build-armhf
set(CROSSRUN_TRIPLE arm-linux-gnueabihf)
set(CROSSRUN_PROCESSOR armv7l)
set(CROSSRUN_DEBIAN_ARCHITECTURE armhf)
set(CROSSRUN_QEMU arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
