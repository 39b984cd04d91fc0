# SPDX-FileCopyrightText: 2026 the Crossrun project authors
# SPDX-License-Identifier: 0BSD
# Cross-compiles crossrun for aarch64 Linux (arm64 in Debian) with Debian's cross compiler
# (apt-get install g++-aarch64-linux-gnu), linked dynamically as a native build is, or statically
# with -DCROSSRUN_STATIC=ON:
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64.cmake && cmake --build build-aarch64
# qemu-user (apt-get install qemu-user-static) runs it: qemu-aarch64-static -L /usr/aarch64-linux-gnu
# build-aarch64/crossrun C: (no -L needed for a static one).
set(CROSSRUN_TRIPLE aarch64-linux-gnu)
set(CROSSRUN_PROCESSOR aarch64)
set(CROSSRUN_DEBIAN_ARCHITECTURE arm64)
set(CROSSRUN_QEMU aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
