# The Python package `tavrin` (python/tavrin, pure Python over ctypes) as the
# install component `python`, in the folder Debian's python3 reads for the
# prefix of the install: lib/python3/dist-packages under /usr (the Debian
# package, beside Debian's own modules), lib/python3.X/dist-packages under any
# other (/usr/local/lib/python3.11/dist-packages is on Debian's path for a
# local install; /usr/local/lib/python3/dist-packages is not). The prefix is
# the install's, not the configure's: CPack installs the package under /usr.
set(TAVRIN_PYTHON_DIR "" CACHE STRING
  "Folder of the Python package tavrin, relative to the install prefix (empty: chosen by the prefix)")
set(tavrin_python_version 3.11)
if(EXISTS /usr/bin/python3)
  execute_process(COMMAND /usr/bin/python3 -c "import sys; print('%d.%d' % sys.version_info[:2])"
    OUTPUT_VARIABLE found_version OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE found_result)
  if(found_result EQUAL 0 AND found_version MATCHES "^3\\.[0-9]+$")
    set(tavrin_python_version ${found_version})
  endif()
endif()
install(CODE "
  set(tavrin_python_dir \"${TAVRIN_PYTHON_DIR}\")
  if(tavrin_python_dir STREQUAL \"\")
    if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
      set(tavrin_python_dir lib/python3/dist-packages)
    else()
      set(tavrin_python_dir lib/python${tavrin_python_version}/dist-packages)
    endif()
  endif()
  file(INSTALL \"${PROJECT_SOURCE_DIR}/python/tavrin\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}/\${tavrin_python_dir}\"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
    DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE
    FILES_MATCHING PATTERN \"*.py\" PATTERN \"py.typed\" PATTERN \"__pycache__\" EXCLUDE)
" COMPONENT python)
