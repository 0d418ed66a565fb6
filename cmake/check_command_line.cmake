# Checks a program's command line: --help prints its usage and exits 0 without writing anything into
# its data folders, --version prints a version, and an unknown option is refused with the usage.
#   cmake -DPROGRAM=<path> -DHELP=--help -DVERSION=--version -DWORK=<folder> -P check_command_line.cmake
if(NOT HELP)
  set(HELP --help)
endif()
if(NOT VERSION)
  set(VERSION --version)
endif()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/data ${WORK}/xdg ${WORK}/home ${WORK}/tmp)
set(ENV_ARGS -E env PROGRAMDATA=${WORK}/data XDG_DATA_HOME=${WORK}/xdg HOME=${WORK}/home TMPDIR=${WORK}/tmp)

execute_process(COMMAND ${CMAKE_COMMAND} ${ENV_ARGS} ${PROGRAM} ${HELP}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 30)
if(NOT rc EQUAL 0 OR NOT out MATCHES "[Uu]sage")
  message(FATAL_ERROR "${PROGRAM} ${HELP}: exit ${rc}, no usage on stdout:\n${out}${err}")
endif()
foreach(folder data xdg home tmp)
  file(GLOB_RECURSE written ${WORK}/${folder}/*)
  if(written)
    message(FATAL_ERROR "${PROGRAM} ${HELP} wrote ${written}")
  endif()
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} ${ENV_ARGS} ${PROGRAM} ${VERSION}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 30)
if(NOT rc EQUAL 0 OR NOT out MATCHES "[0-9]+\\.[0-9]+")
  message(FATAL_ERROR "${PROGRAM} ${VERSION}: exit ${rc}, no version on stdout:\n${out}${err}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} ${ENV_ARGS} ${PROGRAM} --no-such-option
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 30)
if(rc EQUAL 0 OR NOT err MATCHES "[Uu]sage")
  message(FATAL_ERROR "${PROGRAM} --no-such-option: exit ${rc}, expected a refusal with the usage:\n${out}${err}")
endif()
file(REMOVE_RECURSE ${WORK})
