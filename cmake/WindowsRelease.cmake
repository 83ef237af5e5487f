# SPDX-License-Identifier: MIT
# What the shipped Windows binaries look like: stripped, with their debug
# information in a file beside each (NAME.dll.debug), which the binary names
# in its .gnu_debuglink section for gdb and other debuggers that do crash
# analysis; and no path of the build machine inside either (the source tree
# is "." in file names, debug information and __FILE__, and the OpenSSL
# install prefix "openssl").
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.)
if(ZQ_MINGW_OPENSSL)
  add_compile_options(-ffile-prefix-map=${ZQ_MINGW_OPENSSL}=openssl)
endif()

# Moves the debug information of each target's file into FILE.debug, strips
# the file and links it to FILE.debug, after every link.
function(zq_split_debug_info)
  if(NOT CMAKE_OBJCOPY)
    message(WARNING "no objcopy: the Windows binaries keep their debug information")
    return()
  endif()
  foreach(target ${ARGN})
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE_NAME:${target}>
              $<TARGET_FILE_NAME:${target}>.debug
      COMMAND ${CMAKE_OBJCOPY} --strip-all
              --add-gnu-debuglink=$<TARGET_FILE_NAME:${target}>.debug
              $<TARGET_FILE_NAME:${target}>
      WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
      COMMENT "Splitting the debug information of $<TARGET_FILE_NAME:${target}>"
      VERBATIM)
  endforeach()
endfunction()
