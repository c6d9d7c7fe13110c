# Installation and packaging.
#
# `cmake --install <build dir>` (with CMAKE_INSTALL_PREFIX and DESTDIR as
# usual) puts the four programs into the binary folder, their manual pages
# into section 1, the bash completion of qv where bash-completion looks,
# the magic file (share/qv) and the MIME package (share/mime/packages)
# (component Programs), and the library libqv with its
# header, pkg-config file and CMake package (components Library and
# Development, cmake/LibraryInstall.cmake).  `cpack -G DEB` in the build
# folder turns the same files into three Debian packages, one per
# component: qvpack-suite, libqv1 and libqv-dev.  Nothing else is
# installed: the tests, the benchmarks and the internal libraries stay in
# the build tree.
include(GNUInstallDirs)

# Installing and packaging take what the build has made, as `cmake --install`
# does: neither `make install`, the package target nor `cpack` drives a
# build of its own first, so build before.  This way packaging inside a
# test run never rebuilds programs or tests that other tests are running.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(QV_PROGRAMS QVPack QVRev206 QVRev204B)

install(TARGETS ${QV_PROGRAMS}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Programs)

set(QV_MANUAL_PAGES)
foreach(program IN LISTS QV_PROGRAMS)
  list(APPEND QV_MANUAL_PAGES ${PROJECT_SOURCE_DIR}/man/${program}.1)
endforeach()
install(FILES ${QV_MANUAL_PAGES}
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Programs)

include(${CMAKE_CURRENT_LIST_DIR}/LibraryInstall.cmake)

# qv, the program for archives of every version: beside the three, with its
# manual page and its bash completion where bash-completion looks for it.
install(TARGETS qv
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Programs)
install(FILES ${PROJECT_SOURCE_DIR}/man/qv.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Programs)
install(FILES ${PROJECT_SOURCE_DIR}/completions/qv
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT Programs)
# Identification outside qv: the magic file for `file -m` and the MIME type
# for file managers (on Debian, dpkg's trigger of shared-mime-info compiles
# share/mime/packages into the database).
install(FILES ${PROJECT_SOURCE_DIR}/identify/qv.magic
        DESTINATION ${CMAKE_INSTALL_DATADIR}/qv COMPONENT Programs)
install(FILES ${PROJECT_SOURCE_DIR}/identify/qv-archive.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages COMPONENT Programs)

# --- Debian package -------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qvpack-suite)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The QVPack maintainers")
set(CPACK_PACKAGE_CONTACT "The QVPack maintainers <maintainers@qvpack.invalid>")
# Debian shows the long description as it stands, so it is wrapped here.
# Each package's description starts with its own summary line.  CPack
# puts the package-wide summary in front of every component's description
# unless that summary is CPack's own default, so it is left at that.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
string(JOIN "\n" CPACK_COMPONENT_PROGRAMS_DESCRIPTION
  "single-file archiver for .QVP archives and its archive converters"
  "QVPack compresses one file into a .QVP archive (format version 2.06),"
  "optionally guarded by a password, and restores it with its name,"
  "attribute word and date and time.  QVRev204B and QVRev206 convert"
  "archives of the older versions 2.04 and 2.04 Rev B, one version per"
  "run, so that QVPack can read them.  The archives are the same, bit for"
  "bit, as those of the suite's DOS versions.  qv opens, lists, tests,"
  "upgrades and makes archives of every version, many files at once, with"
  "the conventions of gzip."
  "."
  "The archive password is not encryption: it is stored reversibly"
  "scrambled, and the compressed data are the same with and without it.")
# The packaged tree is rooted at /usr, as for any other Debian program.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The package version is the programs' version and the packaging's own
# revision of it (QV_DEBIAN_VERSION, 2.6.0-1).
set(CPACK_DEBIAN_PACKAGE_RELEASE ${QV_DEBIAN_REVISION})
# Copyright, changelog and compressed manual pages go into the staged
# packages only (DebianStaging.cmake).
set(CPACK_QV_DEBIAN_DIR ${PROJECT_SOURCE_DIR}/packaging/debian)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebianStaging.cmake)
# The library package updates the loader's cache by trigger (DebianTriggers.cmake).
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebianTriggers.cmake)
set(CPACK_QV_STATIC_PROGRAMS ${QV_STATIC_LINKED_PROGRAMS})
# Directories the staging creates get Debian's 0755 whatever the umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
# The dependencies (the C and C++ run-time libraries) are worked out from
# the programs when dpkg-shlibdeps is there; without it the package is
# still built, only without a Depends line.
find_program(QV_DPKG_SHLIBDEPS dpkg-shlibdeps)
mark_as_advanced(QV_DPKG_SHLIBDEPS)
if(QV_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
endif()

# One package per component.  The library package carries the shared
# library under its SONAME, with a shlibs file so that programs built
# against it depend on it; the development package depends on exactly this
# version of it.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Programs Library Development)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME qvpack-suite)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libqv${QV_LIBRARY_SOVERSION})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
string(JOIN "\n" CPACK_COMPONENT_LIBRARY_DESCRIPTION
  "QV archive library: pack, probe and extract .QVP archives"
  "libqv packs and unpacks the coded streams of .QVP archives and reads and"
  "writes whole archives of versions 2.04, 2.04 Rev B and 2.06, byte for"
  "byte as the QVPack suite does, through a C interface.")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# And a symbols file: every function of qv.h, present since this version,
# read from the header so that the two cannot drift apart.
file(STRINGS ${PROJECT_SOURCE_DIR}/include/qv.h QV_DECLARATIONS REGEX "^QV_API ")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/include/qv.h)
set(QV_SYMBOLS "libqv.so.${QV_LIBRARY_SOVERSION} libqv${QV_LIBRARY_SOVERSION} #MINVER#\n* Build-Depends-Package: libqv-dev\n")
foreach(declaration IN LISTS QV_DECLARATIONS)
  string(REGEX MATCH "(qv_[a-z0-9_]+)\\(" _ "${declaration}")
  string(APPEND QV_SYMBOLS " ${CMAKE_MATCH_1}@Base ${PROJECT_VERSION}\n")
endforeach()
file(WRITE ${PROJECT_BINARY_DIR}/debian/symbols "${QV_SYMBOLS}")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/symbols)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libqv-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
string(JOIN "\n" CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
  "QV archive library: development files"
  "The C header qv.h, the static library, the pkg-config file qv.pc and the"
  "CMake package QV (find_package(QV) gives the target QV::qv).")
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS Library)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

# The Python package (QV_PYTHON): python3-qv, the module built for this
# Python 3 version and the package's Python files, in Debian's place for
# them (component PythonPackage, python/CMakeLists.txt).
if(QV_PYTHON)
  list(APPEND CPACK_COMPONENTS_ALL PythonPackage)
  set(CPACK_DEBIAN_PYTHONPACKAGE_PACKAGE_NAME python3-qv)
  set(CPACK_DEBIAN_PYTHONPACKAGE_PACKAGE_SECTION python)
  math(EXPR _qv_python_next "${Python_VERSION_MINOR} + 1")
  # An extension module is built for one Python 3 version.
  set(CPACK_DEBIAN_PYTHONPACKAGE_PACKAGE_DEPENDS
      "python3 (>= ${Python_VERSION_MAJOR}.${Python_VERSION_MINOR}~), python3 (<< ${Python_VERSION_MAJOR}.${_qv_python_next})")
  set(CPACK_DEBIAN_PYTHONPACKAGE_PACKAGE_RECOMMENDS "python3-distributed")
  string(JOIN "\n" CPACK_COMPONENT_PYTHONPACKAGE_DESCRIPTION
    "QV archives for Python: probe, extract, create and stream .QVP archives"
    "The module qv reads and writes .QVP archives of versions 2.04, 2.04 Rev B"
    "and 2.06, byte for byte as the QVPack suite does: archive fields, whole"
    "archives in memory, file objects that stream a stored file in and out,"
    "and restoring with the checks of qv -d.  qv.inventory lists and tests a"
    "collection of archives on a Dask cluster (python3-distributed), with the"
    "records of qv -tr --json.")
endif()

include(CPack)
