# Writes the build identification source (cmake -P). Run at every build, so
# the commit follows the checkout without a new configure; the file is only
# rewritten when its text changes, so an unchanged revision compiles nothing.
#   -DSOURCE_DIR=<checkout> -DINPUT=<build_info.cpp.in> -DOUTPUT=<file>
#   -DZELVO_VERSION=<x.y.z> -DZELVO_COMPATIBLE_VERSION=<x.y.z>
execute_process(COMMAND git rev-parse HEAD
  WORKING_DIRECTORY ${SOURCE_DIR}
  RESULT_VARIABLE git_result
  OUTPUT_VARIABLE ZELVO_COMMIT_ID
  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
# Outside a git checkout (a source archive, git missing or refusing the
# folder) the revision is unknown: forty zeros, still the commit's shape.
if(NOT git_result EQUAL 0 OR NOT ZELVO_COMMIT_ID MATCHES "^[0-9a-f]+$")
  string(REPEAT "0" 40 ZELVO_COMMIT_ID)
endif()
configure_file(${INPUT} ${OUTPUT} @ONLY)
