# Shared build helpers. Every subsystem, tool, test and benchmark registers
# itself through these functions so flags and layout stay uniform.

set(VELMORA_WARNINGS -Wall -Wextra -Wpedantic -Wnon-virtual-dtor -Woverloaded-virtual
    -Wimplicit-fallthrough)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND VELMORA_WARNINGS -Wshadow=local)
else()
  list(APPEND VELMORA_WARNINGS -Wshadow-uncaptured-local)
endif()
if(VELMORA_WERROR)
  list(APPEND VELMORA_WARNINGS -Werror)
endif()

set(VELMORA_SANITIZER_FLAGS "")
if(VELMORA_SANITIZE)
  set(VELMORA_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined
      -fno-omit-frame-pointer)
  add_compile_options(${VELMORA_SANITIZER_FLAGS})
  add_link_options(${VELMORA_SANITIZER_FLAGS})
endif()

set(VELMORA_FUZZING OFF)
if(VELMORA_FUZZ)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(VELMORA_FUZZING ON)
    # Coverage feedback for libFuzzer in every project object.
    add_compile_options(-fsanitize=fuzzer-no-link)
  else()
    message(WARNING "VELMORA_FUZZ needs clang; fuzz targets are skipped")
  endif()
endif()

# Adds every subdirectory of the current directory that has a CMakeLists.txt.
function(velmora_add_all_subdirectories)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child}
       AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

function(velmora_apply_warnings target)
  target_compile_options(${target} PRIVATE ${VELMORA_WARNINGS})
endfunction()

# velmora_add_library(NAME velmora_storage [SOURCES ...] [DEPS ...] [PRIVATE_DEPS ...])
# Without SOURCES, every .cpp of the current directory (not its subfolders) is compiled.
function(velmora_add_library)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(NOT ARG_SOURCES)
    return()  # nothing written here yet
  endif()
  add_library(${ARG_NAME} STATIC ${ARG_SOURCES})
  target_include_directories(${ARG_NAME} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  velmora_apply_warnings(${ARG_NAME})
endfunction()

# velmora_add_executable(NAME velmora-analyze SOURCES ... DEPS ...)
function(velmora_add_executable)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_include_directories(${ARG_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS})
  velmora_apply_warnings(${ARG_NAME})
endfunction()

# velmora_add_test(NAME readers_tests [SOURCES ...] DEPS ... [LABELS ...])
# Without SOURCES, every *_test.cpp of the current directory (not its subfolders) joins
# one test executable. Tests run with the test directory as working directory.
function(velmora_add_test)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  endif()
  if(NOT ARG_SOURCES)
    return()
  endif()
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_include_directories(${ARG_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${ARG_NAME} PRIVATE
      VELMORA_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
      VELMORA_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  velmora_apply_warnings(${ARG_NAME})
  set(test_properties TIMEOUT 600)
  if(ARG_LABELS)
    list(APPEND test_properties LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(${ARG_NAME}
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES ${test_properties})
endfunction()

# velmora_add_fuzzer(NAME fuzz_id3 SOURCES ... DEPS ...)
# Seeds live in tests/<subsystem>/corpus/<NAME>/; scripts/fuzz runs every target.
function(velmora_add_fuzzer)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS" ${ARGN})
  if(NOT VELMORA_FUZZING)
    return()
  endif()
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_include_directories(${ARG_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS})
  target_link_options(${ARG_NAME} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${ARG_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  file(APPEND ${CMAKE_BINARY_DIR}/fuzzers.txt "${ARG_NAME} ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${ARG_NAME}\n")
endfunction()

# velmora_add_benchmark(NAME bench_storage SOURCES ... DEPS ...)
function(velmora_add_benchmark)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_include_directories(${ARG_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  velmora_apply_warnings(${ARG_NAME})
endfunction()
