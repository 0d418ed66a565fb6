# Writes volara_revision.h with the source revision the programs are being built from.
# Run with -DSOURCE_DIR=<checkout> -DOUTPUT=<header>. The header is only rewritten when the
# revision changed, so an unchanged checkout rebuilds nothing.
execute_process(COMMAND git rev-parse --short=8 HEAD WORKING_DIRECTORY ${SOURCE_DIR}
  OUTPUT_VARIABLE VOLARA_REVISION OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT VOLARA_REVISION)
  set(VOLARA_REVISION "unknown")
endif()
configure_file(${SOURCE_DIR}/cmake/volara_revision.h.in ${OUTPUT} @ONLY)
