# Cross-compiles crossrun for i686 Linux (i386 in Debian) with Debian's cross compiler
# (apt-get install g++-i686-linux-gnu; qemu-user-static runs the result):
#   cmake -S . -B build-i686 -DCMAKE_TOOLCHAIN_FILE=cmake/i686.cmake && cmake --build build-i686
set(CROSSRUN_TRIPLE i686-linux-gnu)
set(CROSSRUN_PROCESSOR i686)
set(CROSSRUN_DEBIAN_ARCHITECTURE i386)
set(CROSSRUN_QEMU i386)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
