# Runs doxygen on DOXYFILE, optionally with another OUTPUT folder and INPUT
# header; doxygen is looked for now, at build time, so the docs target works
# as soon as doxygen is installed, without configuring the build again.
#
#   cmake -DDOXYFILE=F [-DOUTPUT=DIR] [-DINPUT=HEADER] -P api_reference.cmake
find_program(DOXYGEN_PROGRAM doxygen NO_CACHE)
if(NOT DOXYGEN_PROGRAM)
  message(FATAL_ERROR "doxygen is not installed (Debian package doxygen; ./scripts/install-deps installs it)")
endif()
set(doxyfile ${DOXYFILE})
if(OUTPUT OR INPUT)
  # Doxygen reads settings in order, so later lines override the file's.
  if(NOT OUTPUT)
    message(FATAL_ERROR "INPUT needs an OUTPUT folder of its own")
  endif()
  file(MAKE_DIRECTORY ${OUTPUT})
  set(doxyfile ${OUTPUT}/Doxyfile)
  set(settings "@INCLUDE = \"${DOXYFILE}\"\nOUTPUT_DIRECTORY = \"${OUTPUT}\"\n")
  if(INPUT)
    string(APPEND settings "INPUT = \"${INPUT}\"\n")
  endif()
  file(WRITE ${doxyfile} "${settings}")
endif()
execute_process(COMMAND ${DOXYGEN_PROGRAM} ${doxyfile} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "doxygen failed (${status}): see its messages above")
endif()
