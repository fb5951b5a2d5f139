# Installation: each kelm_module and kelm_tools build where its interpreter
# imports it, and the headers, the node library and a CMake package for
# client extensions.
#
# Without an explicit prefix everything goes below Python 2.7's prefix, so
# the 2.7 kelm_module lands in its site-packages, and the Python 3 one in
# Python 3's own platlib.  The module directories are relative to the
# install prefix, so `cmake --install build --prefix DIR` gives a
# self-contained tree under DIR, each module in its interpreter's platlib
# layout there.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX "${PYTHON2_PREFIX}" CACHE PATH "Install prefix" FORCE)
endif()
file(RELATIVE_PATH _site_default "${PYTHON2_PREFIX}" "${PYTHON2_SITE_PACKAGES}")
set(KELM_PYTHON_INSTALL_DIR "${_site_default}" CACHE STRING
    "Where kelm_module.so is installed, relative to the install prefix")
set(KELM_PYTHON3_INSTALL_DIR "${PYTHON3_PLATLIB_LAYOUT}" CACHE STRING
    "Where the Python 3 kelm_module is installed, relative to an install prefix other than Python 2.7's")

# The modules find libVarnCpp.so relative to themselves wherever the tree
# is moved; the Python 3 module, which Python 2.7's prefix puts outside the
# tree, also at the library's place there.
# kelm_tools goes beside kelm_module, the same way.
file(RELATIVE_PATH _lib_from_site "/${KELM_PYTHON_INSTALL_DIR}" "/${CMAKE_INSTALL_LIBDIR}")
set_target_properties(kelm_module kelm_tools PROPERTIES INSTALL_RPATH "$ORIGIN/${_lib_from_site}")
file(RELATIVE_PATH _lib_from_site3 "/${KELM_PYTHON3_INSTALL_DIR}" "/${CMAKE_INSTALL_LIBDIR}")
set_target_properties(kelm_module_py3 kelm_tools_py3 PROPERTIES
  INSTALL_RPATH "$ORIGIN/${_lib_from_site3};${PYTHON2_PREFIX}/${CMAKE_INSTALL_LIBDIR}")

install(TARGETS kelm_module kelm_tools LIBRARY DESTINATION "${KELM_PYTHON_INSTALL_DIR}")
# Decided when installing, since only then is the prefix known: Python 2.7's
# prefix sends the module to Python 3's own platlib, any other prefix below
# itself.
install(CODE "
  if(CMAKE_INSTALL_PREFIX STREQUAL \"${PYTHON2_PREFIX}\")
    file(RELATIVE_PATH KELM_PYTHON3_DESTINATION \"\${CMAKE_INSTALL_PREFIX}\" \"${PYTHON3_SITE_PACKAGES}\")
  else()
    set(KELM_PYTHON3_DESTINATION \"${KELM_PYTHON3_INSTALL_DIR}\")
  endif()")
install(TARGETS kelm_module_py3 kelm_tools_py3 LIBRARY DESTINATION "\${KELM_PYTHON3_DESTINATION}")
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
