# Installation of libqv: the shared library (component Library), and the
# header, the static library, the link-time name, the pkg-config file and
# the CMake package (component Development).
#
# Both the pkg-config file and the CMake package work out their prefix from
# where they lie, so they hold in any prefix, under DESTDIR and unpacked
# from a Debian package alike.
include(CMakePackageConfigHelpers)

install(TARGETS qv_library qv_library_static
        EXPORT QVTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Library NAMELINK_COMPONENT Development
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/qv.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development)

file(RELATIVE_PATH QV_PC_PREFIX_FROM_PCDIR /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" QV_PC_PREFIX_FROM_PCDIR "${QV_PC_PREFIX_FROM_PCDIR}")
configure_file(${PROJECT_SOURCE_DIR}/libqv/qv.pc.in ${PROJECT_BINARY_DIR}/qv.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/qv.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Development)

set(QV_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/QV)
install(EXPORT QVTargets NAMESPACE QV:: DESTINATION ${QV_CMAKE_PACKAGE_DIR} COMPONENT Development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/libqv/QVConfig.cmake.in ${PROJECT_BINARY_DIR}/QVConfig.cmake
                              INSTALL_DESTINATION ${QV_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QVConfigVersion.cmake VERSION ${QV_LIBRARY_VERSION}
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QVConfig.cmake ${PROJECT_BINARY_DIR}/QVConfigVersion.cmake
        DESTINATION ${QV_CMAKE_PACKAGE_DIR} COMPONENT Development)
