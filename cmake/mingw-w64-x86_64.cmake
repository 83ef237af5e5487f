# SPDX-License-Identifier: MIT
# Cross build for 64-bit Windows with Debian's mingw-w64 (the "posix" thread
# model: the default one has no std::thread or std::mutex in GCC 12).
#
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DZQ_MINGW_OPENSSL=<OpenSSL built with "mingw64 no-shared">
#
# Everything is linked statically, so the DLLs import only system DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZQ_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZQ_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZQ_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ZQ_MINGW_TRIPLE}-windres)

set(ZQ_MINGW_OPENSSL "$ENV{ZQ_MINGW_OPENSSL}" CACHE PATH "Install prefix of OpenSSL built for mingw-w64")
set(CMAKE_FIND_ROOT_PATH /usr/${ZQ_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(ZQ_MINGW_OPENSSL)
  set(OPENSSL_USE_STATIC_LIBS TRUE)
  set(OPENSSL_INCLUDE_DIR ${ZQ_MINGW_OPENSSL}/include CACHE PATH "" FORCE)
  set(OPENSSL_SSL_LIBRARY ${ZQ_MINGW_OPENSSL}/lib/libssl.a CACHE FILEPATH "" FORCE)
  set(OPENSSL_CRYPTO_LIBRARY ${ZQ_MINGW_OPENSSL}/lib/libcrypto.a CACHE FILEPATH "" FORCE)
  # FindOpenSSL's names for the two libraries under mingw.
  set(SSL_EAY ${ZQ_MINGW_OPENSSL}/lib/libssl.a CACHE FILEPATH "" FORCE)
  set(LIB_EAY ${ZQ_MINGW_OPENSSL}/lib/libcrypto.a CACHE FILEPATH "" FORCE)
endif()

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Test programs run under Wine.
find_program(ZQ_WINE wine)
if(ZQ_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZQ_WINE})
endif()
