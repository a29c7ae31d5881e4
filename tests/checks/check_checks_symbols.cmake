# Fails unless the dynamic symbol table of LIB defines exactly the functions
# the public HEADER declares.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../support/exported_symbols.cmake)
file(STRINGS ${HEADER} declarations REGEX "^TAVRIN_CHECKS_API ")
set(expected "")
foreach(line ${declarations})
  string(REGEX MATCH "(Tavrin_[A-Za-z0-9_]+)\\(" name "${line}")
  list(APPEND expected ${CMAKE_MATCH_1})
endforeach()
check_exported_symbols(${LIB} ${expected})
