# SPDX-FileCopyrightText: 2026 the Crossrun project authors
# SPDX-License-Identifier: 0BSD
# Cross-compiles crossrun for i686 Linux (i386 in Debian) with Debian's cross compiler
# (apt-get install g++-i686-linux-gnu), linked dynamically as a native build is, or statically
# with -DCROSSRUN_STATIC=ON:
#   cmake -S . -B build-i686 -DCMAKE_TOOLCHAIN_FILE=cmake/i686.cmake && cmake --build build-i686
# qemu-user (apt-get install qemu-user-static) runs it: qemu-i386-static -L /usr/i686-linux-gnu
# build-i686/crossrun C: (no -L needed for a static one).
set(CROSSRUN_TRIPLE i686-linux-gnu)
set(CROSSRUN_PROCESSOR i686)
set(CROSSRUN_DEBIAN_ARCHITECTURE i386)
set(CROSSRUN_QEMU i386)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
