# Crypto++ for the engine's ciphers and hashes, as the target velmora_cryptopp.
# The static archive is preferred: the shared library binds thousands of its
# own symbols at every process start, a few milliseconds for each run of a
# command-line tool.
if(TARGET velmora_cryptopp)
  return()
endif()
find_package(PkgConfig REQUIRED)
pkg_check_modules(CRYPTOPP REQUIRED IMPORTED_TARGET libcrypto++)
find_library(VELMORA_CRYPTOPP_ARCHIVE NAMES libcrypto++.a HINTS ${CRYPTOPP_LIBRARY_DIRS})
add_library(velmora_cryptopp INTERFACE)
if(VELMORA_CRYPTOPP_ARCHIVE)
  target_include_directories(velmora_cryptopp SYSTEM INTERFACE ${CRYPTOPP_INCLUDE_DIRS})
  target_link_libraries(velmora_cryptopp INTERFACE ${VELMORA_CRYPTOPP_ARCHIVE})
else()
  target_link_libraries(velmora_cryptopp INTERFACE PkgConfig::CRYPTOPP)
endif()
