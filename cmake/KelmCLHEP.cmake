# CLHEP, the one dependency of the node library: the target CLHEP::CLHEP.
# The main build takes it through KelmDependencies.cmake, the fuzz tree,
# which builds the library alone, directly.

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
