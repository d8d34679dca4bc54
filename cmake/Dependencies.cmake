# Libraries that Debian packages without a CMake config of their own.
find_package(PkgConfig REQUIRED)
if(WIN32)
  # The Windows program links everything statically: no zlib1.dll beside it.
  set(ZLIB_USE_STATIC_LIBS ON)
endif()
find_package(ZLIB REQUIRED)

find_path(ZINT_INCLUDE_DIR zint.h REQUIRED)
# zint's own CMake build names its static library zint-static.
find_library(ZINT_LIBRARY NAMES zint-static zint REQUIRED)
add_library(zint::zint UNKNOWN IMPORTED)
set_target_properties(zint::zint PROPERTIES
  IMPORTED_LOCATION "${ZINT_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${ZINT_INCLUDE_DIR}")
