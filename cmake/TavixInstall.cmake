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

# The desktop programs (component Programs): TavixSocial, TavixFiler and
# TavixViewer in bin/ with the shared libraries they load, their resources in
# share/tavix/resources (found from bin/, see GetResourcesDir), a desktop entry
# each and their icons in the hicolor theme.
#   cmake --install build --prefix ~/.local --component Programs
set(TAVIX_PROGRAMS TavixSocial TavixFiler TavixViewer)
if(TARGET TavixViewer AND TARGET TavixFiler AND TARGET TavixSocial)
  # Every shared library of ours the programs link, directly or through others.
  set(tavix_todo ${TAVIX_PROGRAMS})
  set(tavix_seen)
  set(tavix_program_libs)
  while(tavix_todo)
    list(POP_FRONT tavix_todo t)
    if(NOT TARGET ${t})
      continue()
    endif()
    get_target_property(real ${t} ALIASED_TARGET)
    if(real)
      set(t ${real})
    endif()
    if(t IN_LIST tavix_seen)
      continue()
    endif()
    list(APPEND tavix_seen ${t})
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "SHARED_LIBRARY")
      list(APPEND tavix_program_libs ${t})
    endif()
    set(links)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${t} LINK_LIBRARIES)
    endif()
    get_target_property(ilinks ${t} INTERFACE_LINK_LIBRARIES)
    foreach(l IN LISTS links ilinks)
      if(l AND TARGET ${l})
        list(APPEND tavix_todo ${l})
      endif()
    endforeach()
  endwhile()

  set_target_properties(${tavix_program_libs} PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS ${tavix_program_libs} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Programs)
  file(RELATIVE_PATH tavix_lib_from_bin ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  set_target_properties(${TAVIX_PROGRAMS} PROPERTIES INSTALL_RPATH "$ORIGIN/${tavix_lib_from_bin}")
  install(TARGETS ${TAVIX_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Programs)
  # Their decoding helper, found beside them.
  install(TARGETS TavixDecode RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Programs)

  file(RELATIVE_PATH tavix_resources_from_bin ${CMAKE_INSTALL_FULL_BINDIR}
       ${CMAKE_INSTALL_FULL_DATADIR}/tavix/resources)
  set_source_files_properties(${PROJECT_SOURCE_DIR}/TavixCanvas/ui/src/util/Helpers.cpp TARGET_DIRECTORY tavixcanvas_ui
    PROPERTIES COMPILE_DEFINITIONS TAVIX_INSTALLED_RESOURCES="${tavix_resources_from_bin}")
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/Apps/TavixFiler/resources/ ${PROJECT_SOURCE_DIR}/Apps/TavixViewer/resources/
                    ${PROJECT_SOURCE_DIR}/Apps/TavixSocial/resources/
    DESTINATION ${CMAKE_INSTALL_DATADIR}/tavix/resources COMPONENT Programs)

  # Each program's icon at 128 px or scalable.
  set(tavix_icons ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
  install(FILES ${PROJECT_SOURCE_DIR}/Apps/TavixFiler/resources/media/appicon/TavixFiler.png
    DESTINATION ${tavix_icons}/128x128/apps COMPONENT Programs)
  install(FILES ${PROJECT_SOURCE_DIR}/Apps/TavixViewer/resources/media/appicon/TavixViewer.svg
                ${PROJECT_SOURCE_DIR}/Apps/TavixSocial/resources/media/appicon/TavixSocial.svg
    DESTINATION ${tavix_icons}/scalable/apps COMPONENT Programs)

  # The entries start the programs by their full installed path, known only
  # when installing (--prefix).
  foreach(prog ${TAVIX_PROGRAMS})
    install(CODE "
      file(READ \"${PROJECT_SOURCE_DIR}/Apps/${prog}/${prog}.desktop.in\" entry)
      string(REPLACE \"@TAVIX_BINDIR@\" \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\" entry \"\${entry}\")
      file(WRITE \"${PROJECT_BINARY_DIR}/desktop/${prog}.desktop\" \"\${entry}\")
      file(INSTALL \"${PROJECT_BINARY_DIR}/desktop/${prog}.desktop\"
           DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\")"
      COMPONENT Programs)
  endforeach()

  # The desktop's caches, so the entries' MIME types (pictures, folders) and
  # the icons take effect at once: when the tools are there, and not for a
  # staged install (DESTDIR), where the package's own triggers do it.
  install(CODE "
    set(share \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}\")
    find_program(tavix_update_desktop update-desktop-database)
    find_program(tavix_update_icons gtk-update-icon-cache)
    if(\"\$ENV{DESTDIR}\" STREQUAL \"\")
      if(tavix_update_desktop)
        execute_process(COMMAND \${tavix_update_desktop} -q \"\${share}/applications\")
      endif()
      if(tavix_update_icons)
        execute_process(COMMAND \${tavix_update_icons} -q -f -t \"\${share}/icons/hicolor\")
      endif()
    endif()"
    COMPONENT Programs)
endif()
