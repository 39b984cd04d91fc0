# SPDX-FileCopyrightText: 2026 the Crossrun project authors
# SPDX-License-Identifier: 0BSD
# Cross-compiles crossrun for armhf Linux (armhf in Debian) with Debian's cross compiler
# (apt-get install g++-arm-linux-gnueabihf), linked dynamically as a native build is, or statically
# with -DCROSSRUN_STATIC=ON:
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/armhf.cmake && cmake --build build-armhf
# qemu-user (apt-get install qemu-user-static) runs it: qemu-arm-static -L /usr/arm-linux-gnueabihf
# build-armhf/crossrun C: (no -L needed for a static one).
set(CROSSRUN_TRIPLE arm-linux-gnueabihf)
set(CROSSRUN_PROCESSOR armv7l)
set(CROSSRUN_DEBIAN_ARCHITECTURE armhf)
set(CROSSRUN_QEMU arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
