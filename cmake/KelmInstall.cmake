# Installation: kelm_module.so where the interpreter imports it, and the
# headers, the node library and a CMake package for client extensions.
#
# Without an explicit prefix everything goes below the interpreter's own
# prefix, so kelm_module lands in its site-packages.  KELM_PYTHON_INSTALL_DIR
# is relative to the install prefix, so `cmake --install build --prefix DIR`
# gives a self-contained tree under DIR.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX "${PYTHON2_PREFIX}" CACHE PATH "Install prefix" FORCE)
endif()
file(RELATIVE_PATH _site_default "${PYTHON2_PREFIX}" "${PYTHON2_SITE_PACKAGES}")
set(KELM_PYTHON_INSTALL_DIR "${_site_default}" CACHE STRING
    "Where kelm_module.so is installed, relative to the install prefix")

# kelm_module.so finds libVarnCpp.so relative to itself wherever the tree
# is moved.
file(RELATIVE_PATH _lib_from_site "/${KELM_PYTHON_INSTALL_DIR}" "/${CMAKE_INSTALL_LIBDIR}")
set_target_properties(kelm_module PROPERTIES INSTALL_RPATH "$ORIGIN/${_lib_from_site}")

install(TARGETS kelm_module LIBRARY DESTINATION "${KELM_PYTHON_INSTALL_DIR}")

# The kelm tool, which likewise finds libVarnCpp.so relative to itself.
file(RELATIVE_PATH _lib_from_bin "/${CMAKE_INSTALL_BINDIR}" "/${CMAKE_INSTALL_LIBDIR}")
set_target_properties(kelm PROPERTIES INSTALL_RPATH "$ORIGIN/${_lib_from_bin}")
install(TARGETS kelm RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES "${PROJECT_SOURCE_DIR}/binding/PyKelmModule.h" DESTINATION include/kelm)

include(CMakePackageConfigHelpers)
configure_package_config_file("${PROJECT_SOURCE_DIR}/cmake/KelmConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/KelmConfig.cmake"
  INSTALL_DESTINATION "${CMAKE_INSTALL_LIBDIR}/cmake/Kelm"
  PATH_VARS CMAKE_INSTALL_LIBDIR)
install(FILES "${PROJECT_BINARY_DIR}/KelmConfig.cmake" DESTINATION "${CMAKE_INSTALL_LIBDIR}/cmake/Kelm")
