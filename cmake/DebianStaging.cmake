# CPack pre-build script: completes each staged Debian package the way
# Debian's policy asks before CPack packs it.
#
#   /usr/share/doc/<package>/copyright           machine-readable copyright
#   /usr/share/doc/<package>/changelog.Debian.gz  the packaging changelog
#   /usr/share/man/*/*.<section>.gz               compressed manual pages
#
# It runs on CPack's staging tree only, so `cmake --install` keeps putting
# plain manual pages and no Debian files under its prefix.  Compression is
# `gzip -9n`: the highest level, and no name or time stamp in the gzip
# header, so that two builds of one source make the same package.
#
# Staged packages: one tree per component in a component build (in
# <staging>/<component>), else the staging directory itself.

find_program(QV_GZIP gzip REQUIRED)

function(qv_gzip_in_place file)
  execute_process(COMMAND ${QV_GZIP} -9nf "${file}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip failed on ${file}")
  endif()
endfunction()

# Lintian tags that this package raises on purpose, each with its reason
# (lintian reads the comment lines above an override as its justification).
function(qv_write_lintian_overrides root package)
  set(overrides
      "# Built from the project's own tree, not uploaded to Debian: there is no"
      "# bug in Debian's tracker for this first package to close."
      "initial-upload-closes-no-bugs")
  set(static)
  foreach(program IN LISTS CPACK_QV_STATIC_PROGRAMS)
    if(EXISTS "${root}${CPACK_PACKAGING_INSTALL_PREFIX}/bin/${program}")
      list(APPEND static "statically-linked-binary [usr/bin/${program}]")
    endif()
  endforeach()
  if(static)
    list(APPEND overrides
         "# The programs are linked statically (-DQV_STATIC_PROGRAMS=ON, the default):"
         "# they start without mapping the C and C++ run-time libraries, and the"
         "# original programs run in under 1 MB.  A build with -DQV_STATIC_PROGRAMS=OFF links them"
         "# dynamically and raises no such tag."
         ${static})
  endif()
  set(folder "${root}${CPACK_PACKAGING_INSTALL_PREFIX}/share/lintian/overrides")
  file(MAKE_DIRECTORY "${folder}")
  list(JOIN overrides "\n" text)
  file(WRITE "${folder}/${package}" "${text}\n")
endfunction()

function(qv_complete_package root package)
  set(doc "${root}${CPACK_PACKAGING_INSTALL_PREFIX}/share/doc/${package}")
  file(MAKE_DIRECTORY "${doc}")
  file(COPY_FILE "${CPACK_QV_DEBIAN_DIR}/copyright" "${doc}/copyright")
  file(COPY_FILE "${CPACK_QV_DEBIAN_DIR}/changelog" "${doc}/changelog.Debian")
  qv_gzip_in_place("${doc}/changelog.Debian")
  file(GLOB_RECURSE pages "${root}${CPACK_PACKAGING_INSTALL_PREFIX}/share/man/*")
  foreach(page IN LISTS pages)
    if(NOT page MATCHES "\\.gz$" AND NOT IS_SYMLINK "${page}")
      qv_gzip_in_place("${page}")
    endif()
  endforeach()
  qv_write_lintian_overrides("${root}" "${package}")
  file(GLOB_RECURSE added "${doc}/*" "${root}${CPACK_PACKAGING_INSTALL_PREFIX}/share/man/*"
       "${root}${CPACK_PACKAGING_INSTALL_PREFIX}/share/lintian/*")
  foreach(file IN LISTS added)
    file(CHMOD "${file}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)  # whatever the umask
  endforeach()
endfunction()

if(CPACK_DEB_COMPONENT_INSTALL OR CPACK_COMPONENTS_ALL)
  foreach(component IN LISTS CPACK_COMPONENTS_ALL)
    string(TOUPPER "${component}" upper)
    if(CPACK_DEBIAN_${upper}_PACKAGE_NAME)
      set(package "${CPACK_DEBIAN_${upper}_PACKAGE_NAME}")
    else()
      set(package "${CPACK_PACKAGE_NAME}-${component}")
    endif()
    string(TOLOWER "${package}" package)
    if(IS_DIRECTORY "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/${component}")
      qv_complete_package("${CPACK_TEMPORARY_INSTALL_DIRECTORY}/${component}" "${package}")
    endif()
  endforeach()
else()
  string(TOLOWER "${CPACK_PACKAGE_NAME}" package)
  qv_complete_package("${CPACK_TEMPORARY_INSTALL_DIRECTORY}" "${package}")
endif()
