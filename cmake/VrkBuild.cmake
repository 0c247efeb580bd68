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

# vrk_add_gui_gtest(<name> SOURCES <files...> LIBS <libs...> [LABELS <labels...>])
# A GoogleTest executable of GTK+ 2 tests with the scaffolding of
# tools/gtk-test: it runs on a private Xvfb display with gtk_test_init, so a
# GTK warning or critical fails it. Each test is registered with CTest,
# labelled "gui" and LABELS.
function(vrk_add_gui_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} gtk_test GTest::gtest)
  target_compile_options(${name} PRIVATE -Wno-deprecated-declarations)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "gui;${ARG_LABELS}")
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

# vrk_add_deliverable_library(<target> OBJECTS <object library> MAP <version script>
#                             STATIC <static target> [LIBS <libraries>...])
# A shared library with soname lib<target>.so.1, built from an object
# library whose sources keep their symbols hidden, exporting exactly the
# names of its version script; and a static library of the same objects for
# tests, tools and fuzz targets. LIBS are linked by both.
function(vrk_add_deliverable_library target)
  cmake_parse_arguments(ARG "" "OBJECTS;MAP;STATIC" "LIBS" ${ARGN})
  set_target_properties(${ARG_OBJECTS} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${ARG_OBJECTS} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(${ARG_OBJECTS} PUBLIC ${ARG_LIBS})

  add_library(${target} SHARED $<TARGET_OBJECTS:${ARG_OBJECTS}>)
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
  set_target_properties(${target} PROPERTIES
    VERSION 1.0.0
    SOVERSION 1
    LINK_DEPENDS ${ARG_MAP})
  target_link_options(${target} PRIVATE -Wl,--version-script=${ARG_MAP} -Wl,--no-undefined)
  target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)

  add_library(${ARG_STATIC} STATIC $<TARGET_OBJECTS:${ARG_OBJECTS}>)
  target_include_directories(${ARG_STATIC} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(${ARG_STATIC} PUBLIC ${ARG_LIBS})
endfunction()
