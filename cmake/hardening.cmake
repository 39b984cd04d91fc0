# SPDX-FileCopyrightText: 2026 the Crossrun project authors
# SPDX-License-Identifier: 0BSD
# Upstream's hardening for every program built here, tests included, as Debian's
# dpkg-buildflags would give it. Each flag is only a default: it is added where the builder's
# own flags (CXXFLAGS and LDFLAGS, as CMake read them, or CMAKE_CXX_FLAGS and the linker
# flags given on the command line) say nothing of the same kind, so a distribution's choice,
# -D_FORTIFY_SOURCE=3 or -fstack-protector-all say, stands and is never lowered.
# -DCROSSRUN_HARDENING=OFF adds none of them. MinGW keeps what suits a Windows program.
option(CROSSRUN_HARDENING "Add the hardening flags that the builder's own flags do not set" ON)
if(NOT CROSSRUN_HARDENING OR WIN32 OR MSVC)
  return()
endif()
include(CheckCXXCompilerFlag)

string(TOUPPER "${CMAKE_BUILD_TYPE}" CrossrunConfig)
set(CrossrunGivenCompile "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${CrossrunConfig}}")
set(CrossrunGivenLink "${CMAKE_EXE_LINKER_FLAGS} ${CMAKE_EXE_LINKER_FLAGS_${CrossrunConfig}}")

# Flag, then the pattern of any flag of the builder's that decides the same thing.
set(CrossrunCompileDefaults
    "-fstack-protector-strong" "-f(no-)?stack-protector"
    "-fstack-clash-protection" "-f(no-)?stack-clash-protection"
    "-fcf-protection" "-f(no-)?cf-protection"
    "-mbranch-protection=standard" "-mbranch-protection")
while(CrossrunCompileDefaults)
  list(POP_FRONT CrossrunCompileDefaults Flag Pattern)
  if(NOT CrossrunGivenCompile MATCHES "${Pattern}")
    string(MAKE_C_IDENTIFIER "CROSSRUN_HAS${Flag}" Known)
    check_cxx_compiler_flag(${Flag} ${Known})
    if(${Known})
      add_compile_options(${Flag})
    endif()
  endif()
endwhile()
# Fortified functions need optimisation, which a Debug build does not have.
if(NOT CrossrunGivenCompile MATCHES "-[DU] ?_FORTIFY_SOURCE")
  add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>")
endif()
if(NOT CrossrunGivenLink MATCHES "(^|[ ,])(no)?relro([ ,]|$)")
  add_link_options(-Wl,-z,relro)
endif()
if(NOT CrossrunGivenLink MATCHES "(^|[ ,])(now|lazy)([ ,]|$)")
  add_link_options(-Wl,-z,now)
endif()
# Every program position independent, the test programs too, unless the builder said otherwise.
if(NOT "${CrossrunGivenCompile} ${CrossrunGivenLink}" MATCHES "-f(no-)?(pie|PIE)|-no-pie|-static( |$)")
  include(CheckPIESupported)
  check_pie_supported()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
endif()
