# SPDX-FileCopyrightText: 2026 the Crossrun project authors
# SPDX-License-Identifier: 0BSD
# What the Linux cross builds share, included by cmake/aarch64.cmake, armhf.cmake,
# i686.cmake and s390x.cmake after each sets CROSSRUN_TRIPLE, CROSSRUN_PROCESSOR and
# CROSSRUN_DEBIAN_ARCHITECTURE: Debian's cross compiler (g++-TRIPLE), its libraries in
# /usr/TRIPLE, and qemu-user to run what was built.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${CROSSRUN_PROCESSOR})
set(CMAKE_C_COMPILER ${CROSSRUN_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${CROSSRUN_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${CROSSRUN_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# cpack would otherwise name the build machine's architecture.
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${CROSSRUN_DEBIAN_ARCHITECTURE})
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${CROSSRUN_QEMU}-static -L /usr/${CROSSRUN_TRIPLE})
