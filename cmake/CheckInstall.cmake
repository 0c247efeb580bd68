# Installs the build into a scratch DESTDIR and checks that every expected
# path is there. Usage: cmake -DBUILD=<dir> -DSTAGE=<dir> -DPATHS=<a;b> -P ...

file(REMOVE_RECURSE ${STAGE})
set(ENV{DESTDIR} ${STAGE})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD}
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed")
endif()
foreach(path IN LISTS PATHS)
  if(NOT EXISTS ${STAGE}${path} AND NOT IS_SYMLINK ${STAGE}${path})
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()
message(STATUS "installed: ${PATHS}")
