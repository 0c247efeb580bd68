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
# The programs read their data (capability files, patterns, pictures, the
# test page) from this fixed folder, so it does not follow the prefix.
set(VRK_DATA_DIR "/usr/local/Tarvo")

# Seconds a test may run before ctest ends it, so that a hang fails the
# test instead of holding the run for ctest's 1500 s. Several times what the
# slowest test of a binary takes in the sanitizer build on a loaded machine;
# a binary whose tests need more gives its own TIMEOUT. The sanitizer builds
# run the same tests several times slower (a page through ghostscript and
# cupsfilter takes 30 times as long under AddressSanitizer), so every time
# limit, given or default, is scaled by the build's factor.
if(VRK_SANITIZE)
  set(VRK_TEST_TIME_SCALE 6)
elseif(VRK_TSAN)
  set(VRK_TEST_TIME_SCALE 4)
else()
  set(VRK_TEST_TIME_SCALE 1)
endif()
math(EXPR VRK_TEST_TIMEOUT "120 * ${VRK_TEST_TIME_SCALE}")

# vrk_gtest_discover(<name> [TIMEOUT <seconds>] [PROPERTIES <properties>...])
# Registers the tests of a GoogleTest executable with CTest, test by test,
# under the names the binary gives them: a parameterised test is named by
# its suite's name generator, never by the bytes of its parameter, so that
# a name stays the same from build to build and `ctest -R` finds it. Every
# test has a TIMEOUT (VRK_TEST_TIMEOUT unless given), and every binary the
# listener that makes a skip fail under CI=true (tools/testing/skips.h).
function(vrk_gtest_discover name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "PROPERTIES" ${ARGN})
  if(ARG_TIMEOUT)
    math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * ${VRK_TEST_TIME_SCALE}")
  else()
    set(ARG_TIMEOUT ${VRK_TEST_TIMEOUT})
  endif()
  target_link_libraries(${name} PRIVATE vrk_skips)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} ${ARG_PROPERTIES})
endfunction()

# vrk_add_gtest(<name> SOURCES <files...> LIBS <libs...> [TIMEOUT <seconds>])
# One GoogleTest executable, registered with CTest test by test.
function(vrk_add_gtest name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  vrk_gtest_discover(${name} TIMEOUT ${ARG_TIMEOUT})
endfunction()

# vrk_add_gui_gtest(<name> SOURCES <files...> LIBS <libs...> [LABELS <labels...>]
#                   [TIMEOUT <seconds>])
# A GoogleTest executable of GTK+ 2 tests with the scaffolding of
# tools/hosts/gtk-test: it runs on a private Xvfb display with gtk_test_init, so a
# GTK warning or critical fails it. Each test is registered with CTest,
# labelled "gui" and LABELS.
function(vrk_add_gui_gtest name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} gtk_test GTest::gtest)
  target_compile_options(${name} PRIVATE -Wno-deprecated-declarations)
  vrk_gtest_discover(${name} TIMEOUT ${ARG_TIMEOUT} PROPERTIES LABELS "gui;${ARG_LABELS}")
endfunction()

# vrk_use_print_chain(<target>)
# Points a test host at the print chain the build makes, each part by a
# compile definition of its own and each built before it: the PPD
# (VEXA_PPD), the CUPS filter (RASTERTOVEXA), the print filter stand-in
# (VEXA_FILTER), the driver library (VRK_DRIVER_LIBRARY) and the capability
# files (VEXA_CAPFILE_DIR).
function(vrk_use_print_chain target)
  target_compile_definitions(${target} PRIVATE
    VEXA_PPD="${VEXA_PPD}"
    RASTERTOVEXA="$<TARGET_FILE:rastertovexa>"
    VEXA_FILTER="$<TARGET_FILE:vexa-filter>"
    VRK_DRIVER_LIBRARY="$<TARGET_FILE:vrk5120>"
    VEXA_CAPFILE_DIR="${VEXA_CAPFILE_DIR}")
  add_dependencies(${target} vexa_ppd_file rastertovexa vexa-filter vrk5120 vexa_capfiles)
endfunction()

# vrk_expect_installed(<absolute path>...)
# Paths the install must create; checked by the install test.
function(vrk_expect_installed)
  set_property(GLOBAL APPEND PROPERTY VRK_INSTALLED_PATHS ${ARGN})
endfunction()

# vrk_install_library(<target> [NAMELINK])
# Installs a shared library into the library folder below the install
# prefix, and tells the install test to expect its soname link there and,
# with NAMELINK, the plain lib<name>.so beside it.
function(vrk_install_library target)
  cmake_parse_arguments(ARG "NAMELINK" "" "" ${ARGN})
  install(TARGETS ${target} LIBRARY DESTINATION ${VRK_LIBDIR})
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  get_target_property(soversion ${target} SOVERSION)
  set(file ${CMAKE_INSTALL_PREFIX}/${VRK_LIBDIR}/lib${name}.so)
  vrk_expect_installed(${file}.${soversion})
  if(ARG_NAMELINK)
    vrk_expect_installed(${file})
  endif()
endfunction()

# vrk_add_fuzzer(<name> SOURCES <files...> LIBS <libs...>)
# A libFuzzer target; built only with VRK_FUZZ (clang), run by `make fuzz`.
# Its inputs lie in the folder <name> beside its sources: corpus/ (the
# seeds), regressions/ (every input that ever made it fail) and, for a
# format with keywords, <name>.dict. Any other build makes <name>-replay of
# the same sources with a plain main instead of the fuzzer's, and the test
# <name>.replay runs every committed input through it.
if(VRK_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
  add_custom_target(fuzzers)
endif()
function(vrk_add_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  set(inputs ${CMAKE_CURRENT_SOURCE_DIR}/${name})
  if(NOT IS_DIRECTORY ${inputs}/corpus)
    message(FATAL_ERROR "${name}: no seed corpus in ${inputs}/corpus")
  endif()
  if(VRK_FUZZ)
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    add_dependencies(fuzzers ${name})
    set_property(GLOBAL APPEND PROPERTY VRK_FUZZERS ${name})
    set_property(GLOBAL PROPERTY VRK_FUZZER_INPUTS_${name} ${inputs})
    return()
  endif()
  add_executable(${name}-replay ${ARG_SOURCES})
  target_link_libraries(${name}-replay PRIVATE ${ARG_LIBS} vrk_fuzz_replay)
  set(folders ${inputs}/corpus)
  if(IS_DIRECTORY ${inputs}/regressions)
    list(APPEND folders ${inputs}/regressions)
  endif()
  add_test(NAME ${name}.replay COMMAND ${name}-replay ${folders})
  set_tests_properties(${name}.replay PROPERTIES LABELS fuzz TIMEOUT ${VRK_TEST_TIMEOUT})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/fuzz ${inputs})
  set_property(GLOBAL APPEND PROPERTY VRK_FUZZ_FOLDERS ${folder})
endfunction()

# vrk_add_subdirectories([<dir>...])
# Adds each named subdirectory, in order; a name without a CMakeLists.txt is
# an error, so a misspelt or missing package does not drop out of the build
# unseen. With no names, every subdirectory that has a CMakeLists.txt, in
# name order: for parents whose children arrive one by one.
function(vrk_add_subdirectories)
  set(dirs ${ARGN})
  if(dirs)
    foreach(d IN LISTS dirs)
      if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${d}/CMakeLists.txt)
        message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}/${d}: no such package (no CMakeLists.txt)")
      endif()
    endforeach()
  else()
    file(GLOB entries LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
      ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
    foreach(e IN LISTS entries)
      get_filename_component(d ${e} DIRECTORY)
      list(APPEND dirs ${d})
    endforeach()
    list(SORT dirs)
  endif()
  foreach(d IN LISTS dirs)
    add_subdirectory(${d})
  endforeach()
endfunction()

# The table of packages (cmake/Layers.cmake), read once for the build: what
# each package of libvrk5120 uses is written there and only there.
#
# vrk_layer(<package> PATHS <folders>... [USES <packages>...])
function(vrk_layer name)
  cmake_parse_arguments(ARG "" "" "PATHS;USES" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY VRK_LAYERS ${name})
  set_property(GLOBAL PROPERTY VRK_LAYER_USES_${name} ${ARG_USES})
  foreach(p IN LISTS ARG_PATHS)
    set_property(GLOBAL PROPERTY VRK_LAYER_OF_${p} ${name})
  endforeach()
  set_property(GLOBAL PROPERTY VRK_LAYER_PATHS_${name} ${ARG_PATHS})
endfunction()
# The order of tools/ is the layer check's alone.
function(vrk_tool_roles)
endfunction()
include(${CMAKE_CURRENT_LIST_DIR}/Layers.cmake)

# vrk_add_package(<target> [SOURCES <files>...] [HEADERS <files>...])
# One package of libvrk5120, the one whose folder in cmake/Layers.cmake is
# this directory: an object library (an interface library when it has no
# sources) whose symbols stay hidden, linked with the targets of the
# packages the table says it uses. Its headers are seen through an include
# folder of its own, which only the packages that use it (and those above
# them) are given; an include of a package that is not declared below fails
# to compile. A package whose folder holds another package's folders too
# names its HEADERS one by one; otherwise its whole folder is its own. The
# library's own targets are listed in the global property VRK5120_PACKAGES.
function(vrk_add_package target)
  cmake_parse_arguments(ARG "" "" "SOURCES;HEADERS" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vrk_add_package(${target}): unexpected ${ARG_UNPARSED_ARGUMENTS} "
      "(what a package uses is written in cmake/Layers.cmake)")
  endif()
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  get_property(layer GLOBAL PROPERTY VRK_LAYER_OF_${folder})
  if(NOT layer)
    message(FATAL_ERROR "${folder}: no package of cmake/Layers.cmake has this folder")
  endif()
  set(uses "")
  get_property(used GLOBAL PROPERTY VRK_LAYER_USES_${layer})
  foreach(u IN LISTS used)
    get_property(t GLOBAL PROPERTY VRK_LAYER_TARGET_${u})
    get_property(paths GLOBAL PROPERTY VRK_LAYER_PATHS_${u})
    if(t)
      list(APPEND uses ${t})
    elseif(NOT paths STREQUAL "include")  # include/ is given to every package
      message(FATAL_ERROR "${folder}: package ${layer} uses ${u}, which has no target yet "
        "(its folder is added after this one, or it is not a package of libvrk5120)")
    endif()
  endforeach()
  set_property(GLOBAL PROPERTY VRK_LAYER_TARGET_${layer} ${target})
  set_property(GLOBAL PROPERTY VRK_TARGET_LAYER_${target} ${layer})

  set(root ${PROJECT_BINARY_DIR}/packages/${target})
  file(REMOVE_RECURSE ${root})
  if(ARG_HEADERS)
    file(MAKE_DIRECTORY ${root}/${folder})
    foreach(h IN LISTS ARG_HEADERS)
      file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${h} ${root}/${folder}/${h} SYMBOLIC)
    endforeach()
  else()
    get_filename_component(parent ${root}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${folder} SYMBOLIC)
  endif()

  if(ARG_SOURCES)
    add_library(${target} OBJECT ${ARG_SOURCES})
    set_target_properties(${target} PROPERTIES
      CXX_VISIBILITY_PRESET hidden
      VISIBILITY_INLINES_HIDDEN ON)
    target_include_directories(${target} PUBLIC ${root} ${PROJECT_SOURCE_DIR}/include)
    target_link_libraries(${target} PUBLIC ${uses})
    set_property(GLOBAL APPEND PROPERTY VRK5120_PACKAGES ${target})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${root} ${PROJECT_SOURCE_DIR}/include)
    target_link_libraries(${target} INTERFACE ${uses})
  endif()
endfunction()

# vrk_package_objects(<variable> <target>)
# The objects of a package and of every package below it, from the bottom
# up, as the table gives them: what a library topped by that package is
# made of.
function(vrk_package_objects out target)
  get_property(top GLOBAL PROPERTY VRK_TARGET_LAYER_${target})
  if(NOT top)
    message(FATAL_ERROR "vrk_package_objects: ${target} is no package")
  endif()
  set(order "")
  set(seen "")
  # Depth first, each package after the ones it uses.
  set(stack ${top})
  while(stack)
    list(GET stack -1 layer)
    set(pending "")
    get_property(used GLOBAL PROPERTY VRK_LAYER_USES_${layer})
    foreach(u IN LISTS used)
      if(u IN_LIST stack)
        message(FATAL_ERROR "cmake/Layers.cmake: ${u} stands on itself (${stack})")
      elseif(NOT u IN_LIST seen)
        set(pending ${u})
        break()
      endif()
    endforeach()
    if(pending)
      list(APPEND stack ${pending})
    else()
      list(POP_BACK stack)
      list(APPEND seen ${layer})
      list(APPEND order ${layer})
    endif()
  endwhile()
  get_property(libraries GLOBAL PROPERTY VRK5120_PACKAGES)
  set(objects "")
  foreach(layer IN LISTS order)
    get_property(t GLOBAL PROPERTY VRK_LAYER_TARGET_${layer})
    if(t IN_LIST libraries)
      list(APPEND objects $<TARGET_OBJECTS:${t}>)
    endif()
  endforeach()
  set(${out} ${objects} PARENT_SCOPE)
endfunction()

# vrk_generate(<target> TOOL <program> OUTPUT <file> [INPUTS <files>...]
#              [ARGS <arguments>...] COMMENT <text>)
# Built-in data made at build time from readable sources: runs the generator
# program (a target) and adds its output to the target, compiled when it is
# a .cpp file, else as a file its sources include from this build folder.
# The arguments default to the inputs followed by the output.
function(vrk_generate target)
  cmake_parse_arguments(ARG "" "TOOL;OUTPUT;COMMENT" "INPUTS;ARGS" ${ARGN})
  if(NOT ARG_ARGS)
    set(ARG_ARGS ${ARG_INPUTS} ${ARG_OUTPUT})
  endif()
  add_custom_command(
    OUTPUT ${ARG_OUTPUT}
    COMMAND ${ARG_TOOL} ${ARG_ARGS}
    DEPENDS ${ARG_TOOL} ${ARG_INPUTS}
    COMMENT "${ARG_COMMENT}"
    VERBATIM)
  target_sources(${target} PRIVATE ${ARG_OUTPUT})
  if(NOT ARG_OUTPUT MATCHES "\\.cpp$")
    target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR})
  endif()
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
