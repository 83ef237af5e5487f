# SPDX-License-Identifier: MIT
# What `cmake --install` puts where, and how cpack turns it into Debian
# packages. Three components, one package each:
#   Runtime     libzqemail1     the library with its SONAME; the sibling
#                               modules in their own directory (ZQ_INSTALL_MODULEDIR)
#   Tools       zqemail-tools   zqmail and its man page
#   Development libzqemail-dev  the .so link, the headers in include/zqemail/,
#                               the CMake package, ZQEmail.pc and zqemail.pc,
#                               the manual (share/doc/libzqemail-dev/host-api.md)
# zqmail has a package of its own, so that a later libzqemail2 can be
# installed beside libzqemail1 without two packages holding /usr/bin/zqmail.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ZQ_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ZQEmail)
set(ZQ_PACKAGE_RUNTIME libzqemail${PROJECT_VERSION_MAJOR})
set(ZQ_PACKAGE_TOOLS zqemail-tools)
set(ZQ_PACKAGE_DEVELOPMENT libzqemail-dev)
set(ZQ_PACKAGE_CONTACT "ZQEmail developers <zqemail@example.org>" CACHE STRING
  "Maintainer of the Debian packages (name <address>)")

install(TARGETS ZQEmail EXPORT ZQEmailTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)
# Private plug-ins, loaded by absolute path: no SONAME, not in the loader's
# path, so they live in a directory of their own.
install(TARGETS ZQCodeLog ZQOptions
  LIBRARY DESTINATION ${ZQ_INSTALL_MODULEDIR} COMPONENT Runtime)
install(FILES ${PROJECT_SOURCE_DIR}/include/ZQEmail.h ${PROJECT_SOURCE_DIR}/include/ZQSiblings.h
  DESTINATION ${ZQ_INSTALL_INCLUDEDIR} COMPONENT Development)

# The tool and its man page, compressed as Debian's policy asks.
set(ZQ_GENERATED_DIR ${PROJECT_BINARY_DIR}/install-files)
function(zq_gzip source output)
  file(MAKE_DIRECTORY ${ZQ_GENERATED_DIR})
  execute_process(COMMAND gzip -9 -n -c ${source} OUTPUT_FILE ${output} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${source}: ${failed}")
  endif()
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
endfunction()
install(TARGETS zqmail RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Tools)
zq_gzip(${PROJECT_SOURCE_DIR}/tools/zqmail.1 ${ZQ_GENERATED_DIR}/zqmail.1.gz)
install(FILES ${ZQ_GENERATED_DIR}/zqmail.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
  COMPONENT Tools)

# Each package's copyright and changelog, in its own doc directory.
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${ZQ_GENERATED_DIR}/changelog @ONLY)
zq_gzip(${ZQ_GENERATED_DIR}/changelog ${ZQ_GENERATED_DIR}/changelog.gz)
foreach(component Runtime Tools Development)
  string(TOUPPER ${component} upper)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${ZQ_GENERATED_DIR}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${ZQ_PACKAGE_${upper}} COMPONENT ${component})
endforeach()
# The host developer's manual, with the development files.
install(FILES ${PROJECT_SOURCE_DIR}/docs/host-api.md
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${ZQ_PACKAGE_DEVELOPMENT} COMPONENT Development)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/libzqemail.lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ${ZQ_PACKAGE_RUNTIME}
  COMPONENT Runtime)

install(EXPORT ZQEmailTargets NAMESPACE ZQEmail:: DESTINATION ${ZQ_CMAKE_PACKAGE_DIR}
  COMPONENT Development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/ZQEmailConfig.cmake.in
  ${PROJECT_BINARY_DIR}/ZQEmailConfig.cmake INSTALL_DESTINATION ${ZQ_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ZQEmailConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ZQEmailConfig.cmake ${PROJECT_BINARY_DIR}/ZQEmailConfigVersion.cmake
  DESTINATION ${ZQ_CMAKE_PACKAGE_DIR} COMPONENT Development)

# The .pc files hold absolute, normalized directories. They are written when
# installing, from the prefix of that install (cmake --install --prefix, or
# the configured one), by a script that takes the configured directories.
set(ZQ_PC_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/ZQEmail.pc.in)
set(ZQ_PC_INSTALL_SCRIPT ${ZQ_GENERATED_DIR}/install-pkgconfig.cmake)
configure_file(${CMAKE_CURRENT_LIST_DIR}/InstallPkgConfig.cmake.in ${ZQ_PC_INSTALL_SCRIPT} @ONLY)
install(SCRIPT ${ZQ_PC_INSTALL_SCRIPT} COMPONENT Development)

# cpack -G DEB: one package per component. Binaries are stripped; the
# library's package carries a shlibs file and the ldconfig trigger.
set(CPACK_PACKAGE_NAME zqemail)
set(CPACK_PACKAGE_VENDOR "ZQEmail")
set(CPACK_PACKAGE_CONTACT "${ZQ_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL Runtime Tools Development)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${ZQ_PACKAGE_RUNTIME})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "mail library of the backup product (SMTP over TLS)
libZQEmail.so.${PROJECT_VERSION_MAJOR} sends notification and test mails for its host over
SMTP: plain, TLS from the first byte or STARTTLS, with OpenSSL, and AUTH
LOGIN, PLAIN, CRAM-MD5 or DIGEST-MD5. The package also holds the reference
logger and options modules the library loads.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${ZQ_PACKAGE_TOOLS})
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION mail)
# zqmail loads the library at run time, so no dependency scan can see it.
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${ZQ_PACKAGE_RUNTIME} (>= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "command-line tool that sends one mail through ZQEmail
zqmail sends one mail through the ZQEmail library exactly as its host does,
with msmtp-like options and exit statuses, for checking SMTP settings and
for scripts.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${ZQ_PACKAGE_DEVELOPMENT})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${ZQ_PACKAGE_RUNTIME} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "development files of the ZQEmail mail library
The headers ZQEmail.h and ZQSiblings.h, the link for building against
libZQEmail, a CMake package (find_package(ZQEmail)) and pkg-config files
(ZQEmail.pc, zqemail.pc).")
if(ZQ_TOP_LEVEL)
  include(CPack)
endif()
