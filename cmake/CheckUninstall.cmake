# Installs the build twice into a scratch DESTDIR that already holds folders
# and files of the machine, then runs the uninstall target: the stage must
# be left as it was, but for the files the machine made for the package and
# a folder of the package that holds a file of someone else's, which stay.
# Usage: cmake -DBUILD=<dir> -DSTAGE=<dir> -DDATA_DIR=<dir> -P ...

cmake_policy(VERSION 3.20)

function(tree out)
  file(GLOB_RECURSE entries LIST_DIRECTORIES true "${STAGE}/*")
  list(SORT entries)
  set(${out} "${entries}" PARENT_SCOPE)
endfunction()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed:\n${out}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${STAGE})
# The machine's own.
file(WRITE ${STAGE}/usr/lib/libother.so "")
file(MAKE_DIRECTORY ${STAGE}/usr/bin ${STAGE}/usr/share/ppd/other ${STAGE}/etc)
tree(before)

set(ENV{DESTDIR} ${STAGE})
run(${CMAKE_COMMAND} --install ${BUILD})
run(${CMAKE_COMMAND} --install ${BUILD})
# Installed files are root's to change and everyone's to read.
execute_process(COMMAND find ${STAGE} ! -type l -perm /022 OUTPUT_VARIABLE writable)
if(NOT writable STREQUAL "")
  message(FATAL_ERROR "others may write:\n${writable}")
endif()
# What the machine then makes for the package, and a file of someone
# else's in one of its folders.
file(WRITE ${STAGE}/etc/zutdrc "<zutdrc/>\n")
file(MAKE_DIRECTORY ${STAGE}/var/zutd)
file(WRITE ${STAGE}${DATA_DIR}/gui/notes.txt "mine\n")

run(${CMAKE_COMMAND} --build ${BUILD} --target uninstall)
foreach(said IN ITEMS "Removed 64 files of the package."
    "Kept ${STAGE}${DATA_DIR}/gui: it holds files that are not the package's."
    "Left as the machine made them: ${STAGE}/etc/zutdrc ${STAGE}/var/zutd")
  string(FIND "${output}" "${said}" at)
  if(at LESS 0)
    message(FATAL_ERROR "the uninstall did not say \"${said}\":\n${output}")
  endif()
endforeach()

tree(after)
set(expected ${before} ${STAGE}/etc/zutdrc ${STAGE}/usr/local ${STAGE}${DATA_DIR}
  ${STAGE}${DATA_DIR}/gui ${STAGE}${DATA_DIR}/gui/notes.txt ${STAGE}/var ${STAGE}/var/zutd)
list(SORT expected)
if(NOT after STREQUAL expected)
  list(REMOVE_ITEM after ${expected})
  message(FATAL_ERROR "left behind: ${after}")
endif()

# Nothing more to remove, and it says so.
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD} --target uninstall
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
string(FIND "${out}" "Nothing to uninstall" at)
if(rc EQUAL 0 OR at LESS 0)
  message(FATAL_ERROR "a second uninstall went through:\n${out}")
endif()
file(REMOVE_RECURSE ${STAGE})
message(STATUS "uninstalled: the stage is as it was")
