# Cross build for another Linux machine with Debian's cross compiler
# g++-<target>-linux-gnu; the programs run under qemu-user (qemu-<target>)
# with the target's libraries from /usr/<target>-linux-gnu. The one
# parameter, MESFIT_CROSS_TARGET, names the machine as Debian's triplet
# begins: aarch64, riscv64 or s390x (any other that has a cross compiler and
# a qemu-user of the same name works the same way).
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/linux-cross.cmake -DMESFIT_CROSS_TARGET=s390x
set(MESFIT_CROSS_TARGET "$ENV{MESFIT_CROSS_TARGET}" CACHE STRING
    "the machine of the cross build: aarch64, riscv64, s390x, ...")
if(NOT MESFIT_CROSS_TARGET)
  message(FATAL_ERROR "linux-cross.cmake: set MESFIT_CROSS_TARGET (aarch64, riscv64 or s390x)")
endif()
# CMake reads this file again for each of its trial builds; they are given
# the target too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MESFIT_CROSS_TARGET)
set(triplet ${MESFIT_CROSS_TARGET}-linux-gnu)

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${MESFIT_CROSS_TARGET})
set(CMAKE_C_COMPILER ${triplet}-gcc)
set(CMAKE_CXX_COMPILER ${triplet}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${MESFIT_CROSS_TARGET} -L /usr/${triplet})
