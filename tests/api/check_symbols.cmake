# Fails unless the dynamic symbol table of LIB defines exactly the interface.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND nm -D --defined-only ${LIB} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${out}")
set(found "")
foreach(line ${lines})
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] +" "" name "${line}")
  list(APPEND found ${name})
endforeach()
# The base object constructor (C2) goes with the complete one (C1): both are
# the constructor's row of the interface. C2 alone is an extra symbol.
if("_ZN11CTavrin_dllC1Ev" IN_LIST found)
  list(REMOVE_ITEM found "_ZN11CTavrin_dllC2Ev")
endif()
list(REMOVE_DUPLICATES found)
list(SORT found)
set(expected
  Get_DLL_Version Get_Scanner_Capabilities Get_Scanner_Info Get_Scanner_Power_State
  Get_Scanner_Statistics Get_Scanner_Status Init_Scanner Parse_MICR Reset_Scanner
  Scanner_Cmd Set_Image_Data_Format Set_Scanner_Parameters Set_Validation Write_Data_Files
  _ZN11CTavrin_dllC1Ev _ZN11CTavrin_dllaSERKS_ fnTavrin_dll nTavrin_dll)
list(SORT expected)
if(NOT found STREQUAL expected)
  set(missing ${expected})
  list(REMOVE_ITEM missing ${found})
  set(extra ${found})
  list(REMOVE_ITEM extra ${expected})
  message(FATAL_ERROR "exported symbols differ from the interface\n  missing: ${missing}\n  extra: ${extra}")
endif()
list(LENGTH found n)
message(STATUS "${n} exported symbols, as expected")
