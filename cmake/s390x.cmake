# SPDX-FileCopyrightText: 2026 the Crossrun project authors
# SPDX-License-Identifier: 0BSD
# Cross-compiles crossrun for s390x Linux (s390x in Debian) with Debian's cross compiler
# (apt-get install g++-s390x-linux-gnu), linked dynamically as a native build is, or statically
# with -DCROSSRUN_STATIC=ON:
#   cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/s390x.cmake && cmake --build build-s390x
# qemu-user (apt-get install qemu-user-static) runs it: qemu-s390x-static -L /usr/s390x-linux-gnu
# build-s390x/crossrun C: (no -L needed for a static one).
set(CROSSRUN_TRIPLE s390x-linux-gnu)
set(CROSSRUN_PROCESSOR s390x)
set(CROSSRUN_DEBIAN_ARCHITECTURE s390x)
set(CROSSRUN_QEMU s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
