# zlib for the engine, as the target velmora_zlib: the static archive for a
# program whose property VELMORA_STATIC_DEPS is true (see ICU.cmake), the
# shared library otherwise.
if(TARGET velmora_zlib)
  return()
endif()
find_package(ZLIB REQUIRED)
find_library(VELMORA_ZLIB_ARCHIVE NAMES libz.a)
add_library(velmora_zlib INTERFACE)
if(VELMORA_ZLIB_ARCHIVE)
  set(static "$<BOOL:$<TARGET_PROPERTY:VELMORA_STATIC_DEPS>>")
  target_include_directories(velmora_zlib INTERFACE ${ZLIB_INCLUDE_DIRS})
  target_link_libraries(velmora_zlib INTERFACE
    "$<$<NOT:${static}>:ZLIB::ZLIB>" "$<${static}:${VELMORA_ZLIB_ARCHIVE}>")
else()
  target_link_libraries(velmora_zlib INTERFACE ZLIB::ZLIB)
endif()
