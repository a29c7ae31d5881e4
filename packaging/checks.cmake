# The item checks library, installed like tavrin_dll: its own SONAME in its
# own runtime package (checks_runtime), the header, the linker name, its
# pkg-config file and its man page tavrin_checks(3) in the development
# package (checks_dev).
install(TARGETS tavrin_checks
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
    COMPONENT checks_runtime NAMELINK_COMPONENT checks_dev)
install(FILES ${PROJECT_SOURCE_DIR}/checks/include/tavrin_checks.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT checks_dev)

set(TAVRIN_PC_NAME tavrin_checks)
set(TAVRIN_PC_VERSION ${TAVRIN_CHECKS_VERSION})
configure_file(install_checks_pkgconfig.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/install_checks_pkgconfig.cmake @ONLY)
install(SCRIPT ${CMAKE_CURRENT_BINARY_DIR}/install_checks_pkgconfig.cmake COMPONENT checks_dev)

configure_file(man/tavrin_checks.3.in ${TAVRIN_MAN_DIR}/tavrin_checks.3 @ONLY)
add_custom_command(OUTPUT ${TAVRIN_MAN_DIR}/tavrin_checks.3.gz
  COMMAND ${GZIP_EXECUTABLE} -9nc ${TAVRIN_MAN_DIR}/tavrin_checks.3 > ${TAVRIN_MAN_DIR}/tavrin_checks.3.gz
  DEPENDS ${TAVRIN_MAN_DIR}/tavrin_checks.3 VERBATIM)
add_custom_target(checks_man_page ALL DEPENDS ${TAVRIN_MAN_DIR}/tavrin_checks.3.gz)
install(FILES ${TAVRIN_MAN_DIR}/tavrin_checks.3.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT checks_dev)
