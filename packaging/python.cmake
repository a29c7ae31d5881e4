# The Python package `tavrin` (python/tavrin, pure Python over ctypes) as the
# install component `python`: Debian's folder for pure Python modules, which
# every python3 of the system reads.
set(TAVRIN_PYTHON_DIR lib/python3/dist-packages CACHE STRING
  "Folder of the Python package tavrin (relative to the install prefix)")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/tavrin DESTINATION ${TAVRIN_PYTHON_DIR}
  COMPONENT python
  FILES_MATCHING PATTERN "*.py" PATTERN "py.typed"
  PATTERN "__pycache__" EXCLUDE)
