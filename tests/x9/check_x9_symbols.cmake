# Fails unless the dynamic symbol table of LIB defines exactly the names of
# the version script MAP's global list.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../support/exported_symbols.cmake)
file(READ ${MAP} map)
string(REGEX MATCHALL "Tavrin_X9_[A-Za-z_]+" expected "${map}")
check_exported_symbols(${LIB} ${expected})
