# CPack post-build script: a Debian package that installs a shared library
# must update the loader's cache through libc's ldconfig trigger, not by
# running ldconfig from maintainer scripts.  CPack writes such scripts
# (postinst and postrm that only call ldconfig) for every package with a
# library in /usr/lib; this script takes them out of each package CPack
# made and declares the trigger instead ("activate-noawait ldconfig").
#
# dpkg-deb unpacks the package with its control files and builds it again;
# the files, their modes and the md5sums stay as CPack made them, every
# entry owned by root.  Without dpkg-deb the packages stay as they are.

find_program(QV_DPKG_DEB dpkg-deb)
if(NOT QV_DPKG_DEB)
  message(WARNING "dpkg-deb not found: the library package keeps CPack's ldconfig scripts")
  return()
endif()

# Whether a maintainer script does nothing but call ldconfig.
function(qv_only_calls_ldconfig script result)
  file(STRINGS "${script}" lines)
  set(only TRUE)
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^(#!/bin/sh|set -e|if \\[ \"\\$1\" = \"(configure|remove)\" \\]; then|[ \t]*ldconfig|fi|[ \t]*)$")
      set(only FALSE)
    endif()
  endforeach()
  set(${result} ${only} PARENT_SCOPE)
endfunction()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  set(tree "${package}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND ${QV_DPKG_DEB} --raw-extract "${package}" "${tree}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "dpkg-deb cannot unpack ${package}")
  endif()
  set(changed FALSE)
  foreach(name postinst postrm)
    set(script "${tree}/DEBIAN/${name}")
    if(EXISTS "${script}")
      qv_only_calls_ldconfig("${script}" only)
      if(only)
        file(REMOVE "${script}")
        set(changed TRUE)
      endif()
    endif()
  endforeach()
  if(changed)
    file(WRITE "${tree}/DEBIAN/triggers" "activate-noawait ldconfig\n")
    file(CHMOD "${tree}/DEBIAN/triggers" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    execute_process(COMMAND ${QV_DPKG_DEB} --root-owner-group --build "${tree}" "${package}"
                    OUTPUT_QUIET RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "dpkg-deb cannot build ${package} again")
    endif()
  endif()
  file(REMOVE_RECURSE "${tree}")
endforeach()
