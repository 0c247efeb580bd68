# Checks the soname a shared library records in its dynamic section.
# Usage: cmake -DLIBRARY=<lib> -DSONAME=<name> -P CheckSoname.cmake

execute_process(COMMAND readelf -d ${LIBRARY}
  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${LIBRARY}")
endif()
if(NOT out MATCHES "Library soname: \\[([^]]*)\\]")
  message(FATAL_ERROR "${LIBRARY} records no soname")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL SONAME)
  message(FATAL_ERROR "soname is ${CMAKE_MATCH_1}, expected ${SONAME}")
endif()
message(STATUS "soname ${CMAKE_MATCH_1}")
