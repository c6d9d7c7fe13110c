# The Windows release archive: `cpack -G ZIP` in the Windows build makes
# qv-<version>-win64.zip, one folder of the same name holding
#
#   QVPack.exe QVRev206.exe QVRev204B.exe qv.exe   the programs (no DLL needed)
#   qv.dll                                          the library
#   include/qv.h                                    its header
#   lib/qv.dll.a, lib/qv.def                        its import library, and the
#                                                   definitions other tool chains
#                                                   make theirs from
#   doc/*.txt                                       the manual pages as text
#   README.md, LICENSE
#
# Installing and packaging take what the build has made, as on Linux
# (cmake/Install.cmake): build first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

install(TARGETS QVPack QVRev206 QVRev204B qv RUNTIME DESTINATION . COMPONENT Programs)
install(TARGETS qv_library RUNTIME DESTINATION . COMPONENT Library ARCHIVE DESTINATION lib COMPONENT Library)
install(FILES ${PROJECT_BINARY_DIR}/libqv/qv.def DESTINATION lib COMPONENT Library)
install(FILES ${PROJECT_SOURCE_DIR}/include/qv.h DESTINATION include COMPONENT Library)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . COMPONENT Programs)

# The manual pages, formatted as plain UTF-8 text by groff (no bold,
# underline or overstrike), since Windows has no man.
find_program(QV_GROFF groff REQUIRED)
set(_qv_manual_texts)
foreach(page QVPack QVRev206 QVRev204B qv)
  set(text ${PROJECT_BINARY_DIR}/doc/${page}.txt)
  add_custom_command(OUTPUT ${text}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/doc
    COMMAND ${CMAKE_COMMAND} -E env GROFF_NO_SGR=1 ${QV_GROFF} -man -Tutf8 -P-bou ${PROJECT_SOURCE_DIR}/man/${page}.1 > ${text}
    DEPENDS ${PROJECT_SOURCE_DIR}/man/${page}.1
    COMMENT "Formatting the manual page of ${page} as text"
    VERBATIM)
  list(APPEND _qv_manual_texts ${text})
endforeach()
add_custom_target(qv_manual_texts ALL DEPENDS ${_qv_manual_texts})
install(FILES ${_qv_manual_texts} DESTINATION doc COMPONENT Programs)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME qv)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The QVPack maintainers")
set(CPACK_PACKAGE_FILE_NAME qv-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_STRIP_FILES ON)
include(CPack)
