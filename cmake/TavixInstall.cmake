# Install rules of the libraries other projects use: tavixnet, tavixdb,
# tavixcanvas and its GIO companion tavixcanvas_gio (content types, the desktop
# trash; FileTypes.h and FileTrash.h), their public headers, a CMake package
# (find_package(Tavix) gives Tavix::tavixnet, Tavix::tavixdb, Tavix::tavixcanvas,
# Tavix::tavixcanvas_gio) and pkg-config files.
#   include/TavixNet/   the networking library's headers (#include "TavixNet.h")
#   include/TavixDb/    the database layer's headers      (#include "TavixDb.h")
#   include/TavixCanvas the framework core's headers       (#include "TavixCanvas/...")
include_guard(GLOBAL)
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(TAVIX_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Tavix)
set(TAVIX_INSTALLED_LIBS tavixnet tavixdb tavixcanvas tavixcanvas_gio)

target_include_directories(tavixnet PUBLIC $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/TavixNet>
                           $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_include_directories(tavixdb PUBLIC $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/TavixDb>)
target_include_directories(tavixcanvas PUBLIC $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
# Installed side by side: each finds the others in its own folder.
set_target_properties(${TAVIX_INSTALLED_LIBS} PROPERTIES INSTALL_RPATH "$ORIGIN")

install(TARGETS ${TAVIX_INSTALLED_LIBS} EXPORT TavixTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Tavix)
file(GLOB tavixnet_headers ${PROJECT_SOURCE_DIR}/network/include/*.h ${PROJECT_SOURCE_DIR}/network/mail/*.h)
install(FILES ${tavixnet_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/TavixNet COMPONENT Tavix)
file(GLOB tavixdb_headers ${PROJECT_SOURCE_DIR}/database/include/*.h)
install(FILES ${tavixdb_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/TavixDb COMPONENT Tavix)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/TavixCanvas/core/include/TavixCanvas
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Tavix FILES_MATCHING PATTERN "*.h")

install(EXPORT TavixTargets NAMESPACE Tavix:: DESTINATION ${TAVIX_INSTALL_CMAKEDIR} COMPONENT Tavix)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/package/TavixConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/TavixConfig.cmake INSTALL_DESTINATION ${TAVIX_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/TavixConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/TavixConfig.cmake
              ${PROJECT_BINARY_DIR}/package/TavixConfigVersion.cmake
  DESTINATION ${TAVIX_INSTALL_CMAKEDIR} COMPONENT Tavix)

# pkg-config files that find the prefix from their own place, so an installed
# tree can be moved.
file(RELATIVE_PATH TAVIX_PC_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" TAVIX_PC_PREFIX "${TAVIX_PC_PREFIX}")
foreach(lib ${TAVIX_INSTALLED_LIBS})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/package/${lib}.pc.in ${PROJECT_BINARY_DIR}/package/${lib}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/package/${lib}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Tavix)
endforeach()
