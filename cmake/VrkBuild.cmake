# Project-wide compile settings and helpers shared by every directory.

add_compile_options(-Wall -Wextra)
if(VRK_WERROR)
  add_compile_options(-Werror)
endif()

if(VRK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

option(VRK_TSAN "Build with ThreadSanitizer" OFF)
if(VRK_TSAN)
  if(VRK_SANITIZE)
    message(FATAL_ERROR "VRK_TSAN and VRK_SANITIZE cannot be combined")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# The installed layout is the Debian one the package expects: libraries in
# /usr/lib (not the multiarch directory), programs in /usr/bin.
set(VRK_LIBDIR "lib" CACHE STRING "Library directory below the install prefix")

# vrk_add_gtest(<name> SOURCES <files...> LIBS <libs...>)
# One GoogleTest executable, registered with CTest test by test.
function(vrk_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
endfunction()

# vrk_expect_installed(<absolute path>...)
# Paths the install must create; checked by the install test.
function(vrk_expect_installed)
  set_property(GLOBAL APPEND PROPERTY VRK_INSTALLED_PATHS ${ARGN})
endfunction()

# vrk_add_fuzzer(<name> SOURCES <files...> LIBS <libs...>)
# A libFuzzer target; built only with VRK_FUZZ (clang), run by `make fuzz`.
if(VRK_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
  add_custom_target(fuzzers)
endif()
function(vrk_add_fuzzer name)
  if(NOT VRK_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzzers ${name})
  set_property(GLOBAL APPEND PROPERTY VRK_FUZZERS ${name})
endfunction()

# vrk_add_present_subdirectories([<dir>...])
# Adds each named subdirectory that has a CMakeLists.txt, in order; with no
# names, every such subdirectory.
function(vrk_add_present_subdirectories)
  set(dirs ${ARGN})
  if(NOT dirs)
    file(GLOB entries LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
      ${CMAKE_CURRENT_SOURCE_DIR}/*)
    list(SORT entries)
    set(dirs ${entries})
  endif()
  foreach(d IN LISTS dirs)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${d}/CMakeLists.txt)
      add_subdirectory(${d})
    endif()
  endforeach()
endfunction()
