# CLHEP (KelmCLHEP.cmake), py3c, the two interpreters, Python 2.7 and
# Python 3, and GoogleTest.
#
# PYTHON2 and PYTHON3 name the interpreters to build against.  The root
# Makefile finds them (tools/find-python2.sh, tools/find-python3.sh) and
# passes them in; a plain cmake run may do the same by hand.

include(KelmCLHEP)

# --- py3c ----------------------------------------------------------------------
# Debian's Python 2/3 compatibility headers, used by the binding under both
# interpreters.
find_path(PY3C_INCLUDE_DIR py3c.h)
if(NOT PY3C_INCLUDE_DIR)
  message(FATAL_ERROR "py3c not found. Install it with: apt-get install py3c-dev")
endif()

# --- Python 2.7 and Python 3 -----------------------------------------------------
# kelm_find_python(2 2.7) or kelm_find_python(3 3): PYTHON<major> names the
# interpreter (found by tools/find-python<major>.sh unless given); sets
# PYTHON<major>_INCLUDE_DIR, _SITE_PACKAGES (platlib), _PLATLIB_LAYOUT
# (platlib relative to any prefix, as this interpreter lays it out), _PREFIX
# and _EXT_SUFFIX, and the target Python<major>::Headers.
function(kelm_find_python major version)
  set(_var PYTHON${major})
  set(${_var} "" CACHE FILEPATH "Python ${version} interpreter to build against")
  if(NOT ${_var})
    execute_process(COMMAND bash "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../tools/find-python${major}.sh"
                    OUTPUT_VARIABLE _py OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_VARIABLE _py_err RESULT_VARIABLE _py_rc)
    if(NOT _py_rc EQUAL 0)
      message(FATAL_ERROR "${_py_err}")
    endif()
    set(${_var} "${_py}" CACHE FILEPATH "Python ${version} interpreter to build against" FORCE)
  endif()
  set(_python "${${_var}}")
  string(REPLACE "." ", " _wanted "${version}")
  execute_process(
    COMMAND "${_python}" -c "import sys, sysconfig; assert sys.version_info[:len((${_wanted},))] == (${_wanted},); paths = sysconfig.get_paths(); print(paths['include']); print(paths['platlib']); print(sys.prefix); print(sysconfig.get_config_var('EXT_SUFFIX') or sysconfig.get_config_var('SO')); print(sysconfig.get_path('platlib', vars={'base': '/', 'platbase': '/'}).lstrip('/'))"
    OUTPUT_VARIABLE _py_info RESULT_VARIABLE _py_rc OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT _py_rc EQUAL 0)
    message(FATAL_ERROR "${_var}=${_python} is not a working Python ${version} interpreter")
  endif()
  string(REPLACE "\n" ";" _py_info "${_py_info}")
  list(GET _py_info 0 _include)
  list(GET _py_info 1 _site)
  list(GET _py_info 2 _prefix)
  list(GET _py_info 3 _suffix)
  list(GET _py_info 4 _layout)
  if(NOT EXISTS "${_include}/Python.h")
    message(FATAL_ERROR "No Python.h under ${_include} for ${_python}")
  endif()
  set(${_var}_INCLUDE_DIR "${_include}" PARENT_SCOPE)
  set(${_var}_SITE_PACKAGES "${_site}" PARENT_SCOPE)
  set(${_var}_PREFIX "${_prefix}" PARENT_SCOPE)
  set(${_var}_EXT_SUFFIX "${_suffix}" PARENT_SCOPE)
  set(${_var}_PLATLIB_LAYOUT "${_layout}" PARENT_SCOPE)
  # Extensions take the interpreter's symbols from the process that loads
  # them, so only the headers are needed.
  add_library(Python${major}::Headers INTERFACE IMPORTED GLOBAL)
  set_target_properties(Python${major}::Headers PROPERTIES
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${_include};${PY3C_INCLUDE_DIR}"
    INTERFACE_INCLUDE_DIRECTORIES "${_include};${PY3C_INCLUDE_DIR}")
  message(STATUS "Python ${version}: ${_python} (headers ${_include}, extension suffix ${_suffix})")
endfunction()

kelm_find_python(2 2.7)
kelm_find_python(3 3)

# --- GoogleTest --------------------------------------------------------------
find_package(GTest REQUIRED)
