# Checks every include of the C and C++ files below ROOT against the table
# of packages (Layers.cmake): no package includes one that it does not use,
# directly or through another, and no file belongs to no package. A test
# seam (a "-testing.h" header) is included only by tests, tools and fuzz
# targets and by the sources in its own folder that implement it.
#
# Usage: cmake -DROOT=<dir> -DTABLE=<Layers.cmake> -DDIRS=<a;b;...>
#              [-DEXPECT=<file>] -P CheckLayers.cmake
# With EXPECT the check passes when it finds exactly the violations listed
# in that file, one a line (for testing the check itself).

cmake_minimum_required(VERSION 3.20)

set(packages "")
set(owners "")  # "<path>|<package>" pairs
macro(vrk_layer name)
  cmake_parse_arguments(layer "" "" "PATHS;USES" ${ARGN})
  list(APPEND packages ${name})
  set(uses_${name} ${layer_USES})
  foreach(p IN LISTS layer_PATHS)
    list(APPEND owners "${p}|${name}")
  endforeach()
endmacro()
include(${TABLE})

set(problems "")

# What a package may include: itself and, through its uses, all below it.
foreach(pkg IN LISTS packages)
  set(reach ${pkg})
  set(todo ${uses_${pkg}})
  while(todo)
    list(POP_FRONT todo next)
    if(NOT next IN_LIST packages)
      list(APPEND problems "the table: ${pkg} uses ${next}, which is no package")
      continue()
    endif()
    if(NOT next IN_LIST reach)
      list(APPEND reach ${next})
      list(APPEND todo ${uses_${next}})
    endif()
  endwhile()
  set(reach_${pkg} ${reach})
endforeach()

# The package of a file (relative path), "free" for tests, tools and fuzz
# targets, or "" for none.
function(package_of file out)
  if(file MATCHES "(^|/)tests/" OR file MATCHES "^(tools|fuzz)/")
    set(${out} free PARENT_SCOPE)
    return()
  endif()
  set(best "")
  set(best_length -1)
  foreach(pair IN LISTS owners)
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 path)
    list(GET pair 1 pkg)
    string(LENGTH "${path}" length)
    string(LENGTH "${path}/" prefix_length)
    string(SUBSTRING "${file}/" 0 ${prefix_length} head)
    if(head STREQUAL "${path}/" AND length GREATER best_length)
      set(best ${pkg})
      set(best_length ${length})
    endif()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

set(files "")
foreach(dir IN LISTS DIRS)
  file(GLOB_RECURSE found RELATIVE ${ROOT} LIST_DIRECTORIES false
    ${ROOT}/${dir}/*.h ${ROOT}/${dir}/*.hpp ${ROOT}/${dir}/*.c ${ROOT}/${dir}/*.cc
    ${ROOT}/${dir}/*.cpp)
  list(APPEND files ${found})
endforeach()
list(SORT files)

foreach(file IN LISTS files)
  package_of(${file} from)
  if(from STREQUAL "")
    list(APPEND problems "${file}: belongs to no package")
    continue()
  endif()
  get_filename_component(folder ${file} DIRECTORY)
  file(STRINGS ${ROOT}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
      continue()
    endif()
    set(name ${CMAKE_MATCH_1})
    # The include folders are the top and include/; then the file's own.
    if(EXISTS ${ROOT}/${name} AND NOT IS_DIRECTORY ${ROOT}/${name})
      set(target ${name})
    elseif(EXISTS ${ROOT}/include/${name})
      set(target include/${name})
    elseif(EXISTS ${ROOT}/${folder}/${name})
      set(target ${folder}/${name})
    else()
      continue()  # made by the build
    endif()

    if(target MATCHES "-testing\\.h$" AND NOT from STREQUAL "free")
      get_filename_component(target_folder ${target} DIRECTORY)
      if(file MATCHES "\\.(h|hpp)$")
        list(APPEND problems "${file}: includes the test seam ${target}")
      elseif(NOT target_folder STREQUAL folder)
        list(APPEND problems "${file}: includes the test seam ${target} of another folder")
      endif()
    endif()

    if(from STREQUAL "free")
      continue()
    endif()
    package_of(${target} to)
    if(to STREQUAL "free")
      list(APPEND problems "${file}: includes ${target} (tests, tools and fuzz stand above all)")
    elseif(NOT to STREQUAL "" AND NOT to IN_LIST reach_${from})
      list(APPEND problems "${file}: includes ${target}: ${from} does not use ${to}")
    endif()
  endforeach()
endforeach()

list(LENGTH files count)
if(DEFINED EXPECT)
  file(STRINGS ${EXPECT} expected)
  if(NOT problems STREQUAL expected)
    string(REPLACE ";" "\n  " got "${problems}")
    string(REPLACE ";" "\n  " want "${expected}")
    message(FATAL_ERROR "the check found\n  ${got}\nwhere it should find\n  ${want}")
  endif()
  message(STATUS "found exactly the expected violations in ${count} files")
elseif(problems)
  string(REPLACE ";" "\n  " text "${problems}")
  message(FATAL_ERROR "layer violations:\n  ${text}")
else()
  message(STATUS "${count} files, no layer violations")
endif()
