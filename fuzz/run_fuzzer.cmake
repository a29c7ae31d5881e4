# One bounded fuzz run, as a CTest test: a fresh work folder in the build
# tree, the seed corpus read only, new inputs and any crash kept in the work
# folder. Fails when the fuzzer reports a finding.
#   -DFUZZER=<program> -DSEEDS=<seed folder> -DWORK=<work folder>
#   -DSECONDS=<run time> -DMAX_LEN=<longest input>
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/corpus ${WORK}/tmp)
# A fixed seed, so that a run on the same machine follows the same path; the
# time bound still makes the number of inputs depend on the machine.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env TMPDIR=${WORK}/tmp
    ${FUZZER} -seed=1 -max_total_time=${SECONDS} -max_len=${MAX_LEN} -timeout=20
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix=${WORK}/
      ${WORK}/corpus ${SEEDS}
  WORKING_DIRECTORY ${WORK}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(GLOB findings ${WORK}/crash-* ${WORK}/leak-* ${WORK}/timeout-* ${WORK}/oom-*)
  message(FATAL_ERROR "${FUZZER} found a fault (exit ${result}); inputs: ${findings}")
endif()
