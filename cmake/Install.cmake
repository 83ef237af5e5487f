# What `cmake --install` puts where, and how cpack turns it into Debian
# packages. Two components: Runtime (the library with its SONAME, the sibling
# modules beside it, the tool and its man page) and Development (the .so link
# for builds, the headers, the CMake package and the pkg-config file).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ZQ_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ZQEmail)

install(TARGETS ZQEmail EXPORT ZQEmailTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)
# The library looks for its sibling modules in its own directory.
install(TARGETS ZQCodeLog ZQOptions
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime)
install(FILES ${CMAKE_SOURCE_DIR}/include/ZQEmail.h ${CMAKE_SOURCE_DIR}/include/ZQSiblings.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development)

install(EXPORT ZQEmailTargets NAMESPACE ZQEmail:: DESTINATION ${ZQ_CMAKE_PACKAGE_DIR}
  COMPONENT Development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/ZQEmailConfig.cmake.in
  ${CMAKE_BINARY_DIR}/ZQEmailConfig.cmake INSTALL_DESTINATION ${ZQ_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/ZQEmailConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/ZQEmailConfig.cmake ${CMAKE_BINARY_DIR}/ZQEmailConfigVersion.cmake
  DESTINATION ${ZQ_CMAKE_PACKAGE_DIR} COMPONENT Development)

# The .pc file names the prefix relative to its own directory and the other
# directories relative to the prefix; from the full paths, so that a LIBDIR
# or INCLUDEDIR given as an absolute path comes out right too.
set(ZQ_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
function(zq_pc_relative variable from to)
  file(RELATIVE_PATH relative "${from}" "${to}")
  string(REGEX REPLACE "/$" "" relative "${relative}")
  if(relative STREQUAL "")
    set(relative .)
  endif()
  set(${variable} "${relative}" PARENT_SCOPE)
endfunction()
zq_pc_relative(ZQ_PC_PREFIX_FROM_PCDIR ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
zq_pc_relative(ZQ_PC_LIBDIR ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_LIBDIR})
zq_pc_relative(ZQ_PC_INCLUDEDIR ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_INCLUDEDIR})
configure_file(${CMAKE_CURRENT_LIST_DIR}/ZQEmail.pc.in ${CMAKE_BINARY_DIR}/ZQEmail.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/ZQEmail.pc DESTINATION ${ZQ_PKGCONFIG_DIR} COMPONENT Development)

# cpack -G DEB: libzqemail1 (Runtime) and libzqemail-dev (Development).
set(CPACK_PACKAGE_NAME zqemail)
set(CPACK_PACKAGE_VENDOR "ZQEmail")
set(CPACK_PACKAGE_CONTACT "ZQEmail maintainers <zqemail@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Mail library of the backup product (SMTP, TLS, authentication)")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_COMPONENTS_ALL Runtime Development)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libzqemail1)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
  "Mail library of the backup product: libZQEmail.so.1, its reference logger and options modules, and the zqmail tool")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libzqemail-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libzqemail1 (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
  "Development files of the mail library: headers, CMake package, pkg-config file")
include(CPack)
