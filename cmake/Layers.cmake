# Include roots: a target sees the folders of the libraries it links, and no
# others.
#
# Sources include headers by folder ("engine/channels.h").  There is no
# project-wide include path: each folder's libraries publish an include root
# in the build tree that holds one link, to that folder alone
# (<build>/include_roots/engine/engine -> <source>/engine).  A target
# therefore reaches a folder's headers only by linking one of its libraries,
# and the link graph is the layering: the engine links nothing, so
# `#include "platform/console.h"` in an engine source does not compile.
# tests/layering checks that rejection.
#
# qv_folder_root(<target> <folder>): <target> belongs to <folder> and
# publishes its root.  Tests, benchmarks, fuzz targets and examples may use
# every folder; they take the project root with qv_whole_tree(<target>).
function(qv_folder_root target folder)
  set(root ${PROJECT_BINARY_DIR}/include_roots/${folder})
  if(NOT EXISTS ${root}/${folder})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  target_include_directories(${target} PUBLIC ${root})
endfunction()

function(qv_whole_tree target)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  else()
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})  # support libraries pass it on
  endif()
endfunction()
