# Link options that make the programs lean at run time.
#
# A dynamically linked C++ program maps and relocates the shared C and C++
# run-time libraries before main: some 2 MB of resident memory and a
# millisecond of start-up before a byte is coded, more than the programs'
# own working set (the engine's state, some 35 KB, and two 10240-byte
# blocks: under 60 KB).  Linked statically, QVPack runs in well under 1 MB.
# qv is linked statically for the same start-up: about 1.4 ms of a 3.3 ms
# run on a small file, some 4% of restoring a 2.5 MB archive (it uses no
# part of the C library that a static link would load at run time: no
# locale, character-set or user-database look-up).  The
# sanitizer and fuzzing builds need their dynamic run-times, so they stay
# dynamic, and so does a tool chain that has no static libraries.  Only
# the programs are affected; tests and benchmarks link as usual.
# QV_STATIC_LINKED_PROGRAMS lists the programs linked statically (the
# Debian package declares them to lintian).
#
# A static link also gathers the run-time library code the programs run
# ahead of the rest (cmake/hot-text.ld, which says why): QVPack's peak goes
# from about 1.1 MB to under 700 KB.  A linker that cannot take the
# script's INSERT links without it.
include(CheckLinkerFlag)

option(QV_STATIC_PROGRAMS "Link QVPack, QVRev206, QVRev204B and qv statically" ON)
set(QV_STATIC_LINKED_PROGRAMS)

if(QV_STATIC_PROGRAMS AND NOT QV_SANITIZE AND NOT QV_TSAN AND NOT QV_FUZZ)
  check_linker_flag(CXX -static QV_LINKER_HAS_STATIC)
  set(hot_text ${CMAKE_CURRENT_LIST_DIR}/hot-text.ld)
  check_linker_flag(CXX "-static;-Wl,-T,${hot_text}" QV_LINKER_HAS_HOT_TEXT)
  if(QV_LINKER_HAS_STATIC)
    foreach(program QVPack QVRev206 QVRev204B qv)
      if(TARGET ${program})
        target_link_options(${program} PRIVATE -static)
        # qv is held to 16 MiB, not 1 MiB: the text layout is not needed.
        if(QV_LINKER_HAS_HOT_TEXT AND NOT program STREQUAL "qv")
          target_link_options(${program} PRIVATE -Wl,-T,${hot_text})
          set_property(TARGET ${program} APPEND PROPERTY LINK_DEPENDS ${hot_text})
        endif()
        list(APPEND QV_STATIC_LINKED_PROGRAMS ${program})
      endif()
    endforeach()
  endif()
endif()
