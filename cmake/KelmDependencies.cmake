# CLHEP and the Python 2.7 interpreter.
#
# PYTHON2 names the interpreter to build against.  The root Makefile finds
# one (tools/find-python2.sh) and passes it in; a plain cmake run may do the
# same by hand.

# --- CLHEP -----------------------------------------------------------------
find_program(CLHEP_CONFIG clhep-config)
set(_clhep_hints "")
if(CLHEP_CONFIG)
  execute_process(COMMAND ${CLHEP_CONFIG} --prefix
                  OUTPUT_VARIABLE _clhep_prefix OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REPLACE "\"" "" _clhep_prefix "${_clhep_prefix}")
  list(APPEND _clhep_hints "${_clhep_prefix}")
endif()
find_path(CLHEP_INCLUDE_DIR CLHEP/Vector/ThreeVector.h HINTS ${_clhep_hints} PATH_SUFFIXES include)
find_library(CLHEP_LIBRARY NAMES CLHEP CLHEP-Vector HINTS ${_clhep_hints} PATH_SUFFIXES lib)
if(NOT CLHEP_INCLUDE_DIR OR NOT CLHEP_LIBRARY)
  message(FATAL_ERROR "CLHEP not found. Install it with: apt-get install libclhep-dev")
endif()
add_library(CLHEP::CLHEP UNKNOWN IMPORTED)
set_target_properties(CLHEP::CLHEP PROPERTIES
  IMPORTED_LOCATION "${CLHEP_LIBRARY}"
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${CLHEP_INCLUDE_DIR}"
  INTERFACE_INCLUDE_DIRECTORIES "${CLHEP_INCLUDE_DIR}")

# --- Python 2.7 --------------------------------------------------------------
set(PYTHON2 "" CACHE FILEPATH "Python 2.7 interpreter to build against")
if(NOT PYTHON2)
  execute_process(COMMAND bash "${CMAKE_CURRENT_LIST_DIR}/../tools/find-python2.sh"
                  OUTPUT_VARIABLE _py OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_VARIABLE _py_err RESULT_VARIABLE _py_rc)
  if(NOT _py_rc EQUAL 0)
    message(FATAL_ERROR "${_py_err}")
  endif()
  set(PYTHON2 "${_py}" CACHE FILEPATH "Python 2.7 interpreter to build against" FORCE)
endif()
execute_process(
  COMMAND "${PYTHON2}" -c "import sys, sysconfig; assert sys.version_info[:2] == (2, 7); print(sysconfig.get_paths()['include']); print(sysconfig.get_paths()['platlib']); print(sysconfig.get_config_var('LIBDIR')); print(sys.prefix)"
  OUTPUT_VARIABLE _py_info RESULT_VARIABLE _py_rc OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT _py_rc EQUAL 0)
  message(FATAL_ERROR "PYTHON2=${PYTHON2} is not a working Python 2.7 interpreter")
endif()
string(REPLACE "\n" ";" _py_info "${_py_info}")
list(GET _py_info 0 PYTHON2_INCLUDE_DIR)
list(GET _py_info 1 PYTHON2_SITE_PACKAGES)
list(GET _py_info 2 PYTHON2_LIBDIR)
list(GET _py_info 3 PYTHON2_PREFIX)
if(NOT EXISTS "${PYTHON2_INCLUDE_DIR}/Python.h")
  message(FATAL_ERROR "No Python.h under ${PYTHON2_INCLUDE_DIR} for ${PYTHON2}")
endif()
# Extensions take the interpreter's symbols from the process that loads
# them, so only the headers are needed.
add_library(Python2::Headers INTERFACE IMPORTED)
set_target_properties(Python2::Headers PROPERTIES
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${PYTHON2_INCLUDE_DIR}"
  INTERFACE_INCLUDE_DIRECTORIES "${PYTHON2_INCLUDE_DIR}")
message(STATUS "Python 2.7: ${PYTHON2} (headers ${PYTHON2_INCLUDE_DIR})")

# --- GoogleTest --------------------------------------------------------------
find_package(GTest REQUIRED)
