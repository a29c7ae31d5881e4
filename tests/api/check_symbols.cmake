# Fails unless the dynamic symbol table of LIB defines exactly the interface,
# written out here so that a changed export shows.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../support/exported_symbols.cmake)
check_exported_symbols(${LIB}
  Get_DLL_Version Get_Scanner_Capabilities Get_Scanner_Info Get_Scanner_Power_State
  Get_Scanner_Statistics Get_Scanner_Status Init_Scanner Parse_MICR Reset_Scanner
  Scanner_Cmd Set_Image_Data_Format Set_Scanner_Parameters Set_Validation Write_Data_Files
  _ZN11CTavrin_dllC1Ev _ZN11CTavrin_dllaSERKS_ fnTavrin_dll nTavrin_dll)
