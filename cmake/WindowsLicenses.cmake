# SPDX-License-Identifier: MIT
# The DLLs and zqmail.exe link OpenSSL, the mingw-w64 runtime (its C runtime
# start-up code and winpthreads) and GCC's runtime libraries (libgcc,
# libstdc++) statically. Their license texts go beside the DLLs, in
# licenses/, and COPYRIGHT.txt names each component with its license.
# The texts come from the Debian packages the build uses, so they match
# what was linked.
set(zq_license_dir ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/licenses)
set(zq_licenses
  "ZQEmail-MIT.txt=${PROJECT_SOURCE_DIR}/LICENSE"
  "OpenSSL-Apache-2.0.txt=/usr/share/common-licenses/Apache-2.0"
  "OpenSSL-copyright.txt=/usr/share/doc/libssl3/copyright"
  "mingw-w64-runtime.txt=/usr/share/doc/mingw-w64-x86-64-dev/copyright"
  "gcc-runtime-libraries.txt=/usr/share/doc/gcc-mingw-w64-base/copyright")
foreach(entry ${zq_licenses})
  string(REPLACE "=" ";" entry "${entry}")
  list(GET entry 0 name)
  list(GET entry 1 source)
  if(NOT EXISTS ${source})
    message(FATAL_ERROR "License text ${source} is missing: install the package that holds it "
      "(libssl3, mingw-w64-x86-64-dev, gcc-mingw-w64-base, base-files)")
  endif()
  configure_file(${source} ${zq_license_dir}/${name} COPYONLY)
endforeach()

set(ZQ_OPENSSL_VERSION_TEXT "OpenSSL 3")
if(EXISTS ${ZQ_MINGW_OPENSSL}/include/openssl/opensslv.h)
  file(STRINGS ${ZQ_MINGW_OPENSSL}/include/openssl/opensslv.h zq_version_line
    REGEX "^# *define +OPENSSL_FULL_VERSION_STR")
  string(REGEX REPLACE ".*\"(.*)\".*" "OpenSSL \\1" ZQ_OPENSSL_VERSION_TEXT "${zq_version_line}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/windows/COPYRIGHT.txt.in
  ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/COPYRIGHT.txt @ONLY)
