# Installation: each kelm_module and kelm_tools build where its interpreter
# imports it, and the headers, the node library and a CMake package for
# client extensions.
#
# The prefix is CMake's own default (/usr/local) unless given.  Each
# interpreter's modules go to the folder below the prefix where that
# interpreter looks for site packages by itself, or else to its platlib in
# the standard layout, lib/pythonX.Y/site-packages (cmake/python_site.py
# says which).  The folder is asked of the interpreter when installing,
# since `cmake --install build --prefix DIR` may name another prefix than
# the one configured.  README.md says what each case needs on PATH and
# PYTHONPATH.
set(KELM_PYTHON_SITE_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/python_site.py")
# Trees configured before kept Python 2.7's prefix as their default, set
# under this help text: they return to CMake's.
get_property(_prefix_help CACHE CMAKE_INSTALL_PREFIX PROPERTY HELPSTRING)
if(_prefix_help STREQUAL "Install prefix")
  set(CMAKE_INSTALL_PREFIX "/usr/local" CACHE PATH "Install path prefix, prepended onto install directories." FORCE)
endif()

# kelm_python_site(major prefix var): the folder, relative to `prefix`,
# where the modules for Python <major> go.  At configure time; the install
# step runs the same script itself.
function(kelm_python_site major prefix var)
  execute_process(COMMAND "${KELM_PYTHON${major}_REAL}" -E "${KELM_PYTHON_SITE_SCRIPT}" "${prefix}"
                  OUTPUT_VARIABLE _site OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0 OR _site STREQUAL "")
    message(FATAL_ERROR "${KELM_PYTHON${major}_REAL} could not say where its site packages go below ${prefix}")
  endif()
  set(${var} "${_site}" PARENT_SCOPE)
endfunction()

foreach(_major IN LISTS KELM_PYTHON_MAJORS)
  # The interpreter itself, not the sanitizer tree's wrapper around it.
  if(NOT KELM_PYTHON${_major}_REAL)
    set(KELM_PYTHON${_major}_REAL "${PYTHON${_major}}")
  endif()
  if(_major EQUAL 2)
    set(_targets kelm_module kelm_tools)
  else()
    set(_targets kelm_module_py${_major} kelm_tools_py${_major})
  endif()
  # The modules find libVarnCpp.so relative to themselves, wherever the
  # tree is moved: the path from the configured prefix's site folder to its
  # library folder, and at install time, should the prefix given lay its
  # site folder out otherwise, the path from that one.
  kelm_python_site(${_major} "${CMAKE_INSTALL_PREFIX}" _site)
  file(RELATIVE_PATH _lib_from_site "/${_site}" "/${CMAKE_INSTALL_LIBDIR}")
  set(_rpath "$ORIGIN/${_lib_from_site}")
  set_target_properties(${_targets} PROPERTIES INSTALL_RPATH "${_rpath}")
  install(CODE "
    execute_process(COMMAND \"${KELM_PYTHON${_major}_REAL}\" -E \"${KELM_PYTHON_SITE_SCRIPT}\" \"\${CMAKE_INSTALL_PREFIX}\"
                    OUTPUT_VARIABLE KELM_PYTHON${_major}_DESTINATION OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0 OR KELM_PYTHON${_major}_DESTINATION STREQUAL \"\")
      message(FATAL_ERROR \"${KELM_PYTHON${_major}_REAL} could not say where its site packages go below \${CMAKE_INSTALL_PREFIX}\")
    endif()")
  install(TARGETS ${_targets} LIBRARY DESTINATION "\${KELM_PYTHON${_major}_DESTINATION}")
  foreach(_target IN LISTS _targets)
    install(CODE "
      file(RELATIVE_PATH _lib \"/\${KELM_PYTHON${_major}_DESTINATION}\" \"/${CMAKE_INSTALL_LIBDIR}\")
      if(NOT \"\$ORIGIN/\${_lib}\" STREQUAL \"${_rpath}\")
        file(RPATH_CHANGE FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${KELM_PYTHON${_major}_DESTINATION}/$<TARGET_FILE_NAME:${_target}>\"
             OLD_RPATH \"${_rpath}\" NEW_RPATH \"\$ORIGIN/\${_lib}\")
      endif()")
  endforeach()
endforeach()
install(FILES "${PROJECT_SOURCE_DIR}/binding/PyKelmModule.h" "${PROJECT_SOURCE_DIR}/binding/PyKelmCompat.h"
              "${PROJECT_SOURCE_DIR}/binding/PyKelmProperties.h"
        DESTINATION "${KELM_INSTALL_INCLUDEDIR}")

# The kelm tool, which likewise finds libVarnCpp.so relative to itself.
file(RELATIVE_PATH _lib_from_bin "/${CMAKE_INSTALL_BINDIR}" "/${CMAKE_INSTALL_LIBDIR}")
set_target_properties(kelm PROPERTIES INSTALL_RPATH "$ORIGIN/${_lib_from_bin}")
install(TARGETS kelm RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")

# The CMake package: find_package(Kelm 0.1) gives the exported targets
# Kelm::VarnCpp, Kelm::Headers and Kelm::Headers3 (KelmTargets.cmake) and
# the dependencies they name, which KelmConfig.cmake finds.
include(CMakePackageConfigHelpers)
set(_package_dir "${CMAKE_INSTALL_LIBDIR}/cmake/Kelm")
install(EXPORT KelmTargets NAMESPACE Kelm:: DESTINATION "${_package_dir}")
configure_package_config_file("${PROJECT_SOURCE_DIR}/cmake/KelmConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/KelmConfig.cmake"
  INSTALL_DESTINATION "${_package_dir}")
write_basic_package_version_file("${PROJECT_BINARY_DIR}/KelmConfigVersion.cmake"
  VERSION "${PROJECT_VERSION}" COMPATIBILITY SameMinorVersion)
install(FILES "${PROJECT_BINARY_DIR}/KelmConfig.cmake" "${PROJECT_BINARY_DIR}/KelmConfigVersion.cmake"
        DESTINATION "${_package_dir}")
