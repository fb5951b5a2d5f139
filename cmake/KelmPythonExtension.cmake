# One extension source, built once per interpreter.
#
#   kelm_python_extension(NAME MAJOR SOURCES ... [LIBRARIES ...] [FOLDER sub])
#
# MAJOR is 2 or 3.  The Python 2.7 build is the target NAME, named NAME.so;
# the Python 3 build is the target NAME_py3, named with that interpreter's
# EXT_SUFFIX (NAME.cpython-311-x86_64-linux-gnu.so).  Each interpreter's
# extensions go below a folder of their own, KELM_PYTHON<MAJOR>_BUILD_ROOT
# (build/ for 2.7, as ever, build/python3/ for 3), in the sub-folder FOLDER
# if given, so that one PYTHONPATH per interpreter finds them all.  The
# target name is returned in KELM_EXTENSION_TARGET.
# KELM_PYTHON_MAJORS, the interpreters built for, is set by the top
# CMakeLists.txt.
set(KELM_PYTHON2_BUILD_ROOT "${CMAKE_BINARY_DIR}")
set(KELM_PYTHON3_BUILD_ROOT "${CMAKE_BINARY_DIR}/python3")

function(kelm_python_extension name major)
  cmake_parse_arguments(PARSE_ARGV 2 _ext "" "FOLDER" "SOURCES;LIBRARIES")
  if(major EQUAL 2)
    set(_target ${name})
    set(_suffix ".so")
  else()
    set(_target ${name}_py${major})
    set(_suffix "${PYTHON${major}_EXT_SUFFIX}")
  endif()
  set(_dir "${KELM_PYTHON${major}_BUILD_ROOT}")
  if(_ext_FOLDER)
    set(_dir "${_dir}/${_ext_FOLDER}")
  endif()
  add_library(${_target} MODULE ${_ext_SOURCES})
  set_target_properties(${_target} PROPERTIES
    OUTPUT_NAME ${name}
    PREFIX ""
    SUFFIX "${_suffix}"
    LIBRARY_OUTPUT_DIRECTORY "${_dir}")
  target_link_libraries(${_target} PRIVATE Python${major}::Headers ${_ext_LIBRARIES})
  target_compile_options(${_target} PRIVATE ${KELM_WARNINGS})
  set(KELM_EXTENSION_TARGET ${_target} PARENT_SCOPE)
endfunction()
