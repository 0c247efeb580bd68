# Runs the generator once more and compares its output with the build's.
execute_process(COMMAND ${GENERATOR} --data ${DATA} --out ${OUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "generator failed: ${rc}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT} ${REFERENCE} RESULT_VARIABLE diff)
if(NOT diff EQUAL 0)
  message(FATAL_ERROR "a second run wrote other bytes than the build's run")
endif()
