# QV_PYTHON: the Python package qv (python/), on by default when Python's
# development files and pybind11 are found.  Debian's own interpreter
# (/usr/bin/python3) is the one taken when nothing else is asked for: its
# packages (pybind11, pytest, dask) are the ones the package and its tests
# use, whatever python3 comes first on PATH.  Instrumented builds leave
# the package out: a sanitizer's run-time cannot be loaded into a plain
# interpreter.
if(NOT DEFINED Python_EXECUTABLE AND EXISTS /usr/bin/python3)
  set(Python_EXECUTABLE /usr/bin/python3)
endif()
set(_qv_python_default OFF)
if(NOT QV_SANITIZE AND NOT QV_TSAN AND NOT QV_FUZZ)
  find_package(Python 3.9 COMPONENTS Interpreter Development.Module QUIET)
  if(Python_FOUND)
    set(PYBIND11_FINDPYTHON ON)
    find_package(pybind11 2.6 CONFIG QUIET)
    if(pybind11_FOUND)
      set(_qv_python_default ON)
    endif()
  endif()
endif()
option(QV_PYTHON "Build the Python package qv (pybind11)" ${_qv_python_default})
if(QV_PYTHON)
  if(NOT pybind11_FOUND)
    find_package(Python 3.9 COMPONENTS Interpreter Development.Module REQUIRED)
    set(PYBIND11_FINDPYTHON ON)
    find_package(pybind11 2.6 CONFIG REQUIRED)
  endif()
  find_package(Threads REQUIRED)
  add_subdirectory(python)
endif()
