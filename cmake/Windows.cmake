# What a Windows build (cmake/mingw-w64.cmake) needs besides the tool chain:
# the header-only and source-only libraries of the Linux host, made usable
# for the cross compiler without putting the host's /usr/include on its
# search path (that would put glibc's headers in front of MinGW's).
#
# * nlohmann's JSON library: a package of its own in the build tree whose
#   include root holds one link, to the host's nlohmann/ headers.
# * GoogleTest: built from the sources Debian ships in /usr/src/googletest,
#   as GTest::gtest and GTest::gtest_main, so the tests link what
#   find_package(GTest) gives a native build.
#
# Wine runs the tests and their discovery (CMAKE_CROSSCOMPILING_EMULATOR),
# with the folder of qv.dll on its search path, as an installed program has
# the DLL beside it.
set(_qv_cross ${PROJECT_BINARY_DIR}/cross)

if(QV_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEPATH=Z:${PROJECT_BINARY_DIR}/libqv ${QV_WINE})
endif()

find_path(QV_NLOHMANN_JSON_ROOT nlohmann/json.hpp PATHS /usr/include /usr/local/include NO_CMAKE_FIND_ROOT_PATH
          NO_DEFAULT_PATH)
if(QV_NLOHMANN_JSON_ROOT)
  if(NOT EXISTS ${_qv_cross}/include/nlohmann)
    file(MAKE_DIRECTORY ${_qv_cross}/include)
    file(CREATE_LINK ${QV_NLOHMANN_JSON_ROOT}/nlohmann ${_qv_cross}/include/nlohmann SYMBOLIC)
  endif()
  file(WRITE ${_qv_cross}/nlohmann_json/nlohmann_jsonConfig.cmake
       "if(NOT TARGET nlohmann_json::nlohmann_json)\n"
       "  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)\n"
       "  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES\n"
       "    INTERFACE_INCLUDE_DIRECTORIES ${_qv_cross}/include)\n"
       "endif()\n")
  file(WRITE ${_qv_cross}/nlohmann_json/nlohmann_jsonConfigVersion.cmake
       "set(PACKAGE_VERSION 3)\nset(PACKAGE_VERSION_COMPATIBLE TRUE)\n")
  set(nlohmann_json_DIR ${_qv_cross}/nlohmann_json CACHE PATH "nlohmann_json for the cross build" FORCE)
endif()

set(QV_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources to build for the target")
if(QV_BUILD_TESTS AND NOT TARGET GTest::gtest)
  if(NOT EXISTS ${QV_GOOGLETEST_SOURCE}/googletest/CMakeLists.txt)
    message(FATAL_ERROR "The Windows tests build GoogleTest from ${QV_GOOGLETEST_SOURCE} "
                        "(Debian: googletest); install it or set -DQV_BUILD_TESTS=OFF.")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  # Warnings of GoogleTest's own sources are not ours to fix.
  add_subdirectory(${QV_GOOGLETEST_SOURCE}/googletest ${_qv_cross}/googletest EXCLUDE_FROM_ALL SYSTEM)
  if(NOT TARGET GTest::gtest)  # older GoogleTest releases name them gtest and gtest_main only
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
endif()

# The Windows interfaces of Windows 10 and later (WaitOnAddress, the
# virtual-terminal console, FILE_BASIC_INFO), with <windows.h> lean and
# without its min and max macros; and the C run-time's localtime_r and
# gmtime_r (over its localtime_s and gmtime_s).
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX
                        _POSIX_THREAD_SAFE_FUNCTIONS=200112L)
