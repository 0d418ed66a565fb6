# Compares a program's generated TypeScript declarations with the committed file.
execute_process(COMMAND ${PROGRAM} --print-bindings-ts OUTPUT_VARIABLE generated RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --print-bindings-ts failed (${rc})")
endif()
file(READ ${COMMITTED} committed)
if(NOT generated STREQUAL committed)
  message(FATAL_ERROR "${COMMITTED} is out of date; regenerate it with: ${PROGRAM} --print-bindings-ts=${COMMITTED}")
endif()
