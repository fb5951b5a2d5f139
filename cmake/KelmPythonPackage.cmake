# The build of setup.py: libVarnCpp and the two extensions for one
# interpreter, and nothing else.  setup.py copies the extensions into the
# package's site folder and the library beside them, into kelm_module.libs/,
# under its SONAME: the extensions find it there through $ORIGIN, wherever
# pip puts them, and both load the one copy, so that kelm_module and
# kelm_tools hand nodes to each other through the C-level entry points
# within one library (one live-node count, one type identity).
foreach(_major IN LISTS KELM_PYTHON_MAJORS)
  if(_major EQUAL 2)
    set(_targets kelm_module kelm_tools)
  else()
    set(_targets kelm_module_py${_major} kelm_tools_py${_major})
  endif()
  set_target_properties(${_targets} PROPERTIES
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "$ORIGIN/kelm_module.libs")
endforeach()
