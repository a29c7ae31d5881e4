# Per-file instruction-set flags of the image room's vector kernels. Included
# from library/CMakeLists.txt. The AVX2 kernels run only where the processor
# reports AVX2 (the choice is made at run time); SSE2 is part of x86-64.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/image/rotation_avx2.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/image/bmp_reduce_avx2.cpp
    PROPERTIES COMPILE_OPTIONS -mavx2)
endif()
