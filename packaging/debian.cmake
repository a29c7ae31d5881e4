# Debian packages with CPack, one per install component:
#   libtavrin-dll1     the shared library (named after its SONAME, Debian's rule)
#   tavrin-tools       tavrin-scan, the dialog, tavrin-agent and its user unit, their
#                      man pages and the udev rule
#   libtavrin-dll-dev  header, linker name, pkg-config file, CMake package, tavrin_dll(3)
#   libtavrin-x9-1     the cash letter library (named after its SONAME, with a
#                      dash since the name ends in a digit)
#   libtavrin-x9-dev   its header, linker name, pkg-config file, CMake package, tavrin_x9(3)
#   python3-tavrin     the Python package tavrin
#   libtavrin-checks1  the item checks library (named after its SONAME)
#   libtavrin-checks-dev  its header, linker name, pkg-config file, tavrin_checks(3)
#
#   cd build && cpack -G DEB
#
# Dependencies on Debian's libraries come from dpkg-shlibdeps; the packages
# depend on each other at the same version.

set(TAVRIN_PACKAGE_MAINTAINER "Tavrin driver maintainers <tavrin-dll@example.com>"
  CACHE STRING "Maintainer field of the Debian packages")
set(TAVRIN_DEB_RELEASE 1)
set(TAVRIN_DEB_VERSION ${PROJECT_VERSION}-${TAVRIN_DEB_RELEASE})
get_target_property(TAVRIN_SOVERSION tavrin_dll SOVERSION)
set(TAVRIN_RUNTIME_PACKAGE libtavrin-dll${TAVRIN_SOVERSION})
set(TAVRIN_TOOLS_PACKAGE tavrin-tools)
set(TAVRIN_DEV_PACKAGE libtavrin-dll-dev)
# Debian's rule: a library name that ends in a digit gets a dash before the
# SONAME's version.
get_target_property(TAVRIN_X9_SOVERSION tavrin_x9 SOVERSION)
set(TAVRIN_X9_PACKAGE libtavrin-x9-${TAVRIN_X9_SOVERSION})
set(TAVRIN_X9_DEV_PACKAGE libtavrin-x9-dev)
set(TAVRIN_PYTHON_PACKAGE python3-tavrin)
get_target_property(TAVRIN_CHECKS_SOVERSION tavrin_checks SOVERSION)
set(TAVRIN_CHECKS_RUNTIME_PACKAGE libtavrin-checks${TAVRIN_CHECKS_SOVERSION})
set(TAVRIN_CHECKS_DEV_PACKAGE libtavrin-checks-dev)

# Each package carries its copyright file and Debian changelog. They are
# installed only by the per-component installs CPack runs, never by a plain
# `cmake --install`.
set(TAVRIN_DEB_CHANGELOG_GZ ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz)
add_custom_command(OUTPUT ${TAVRIN_DEB_CHANGELOG_GZ}
  COMMAND ${GZIP_EXECUTABLE} -9nc ${CMAKE_CURRENT_SOURCE_DIR}/debian/changelog > ${TAVRIN_DEB_CHANGELOG_GZ}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/debian/changelog VERBATIM)
add_custom_target(debian_changelog ALL DEPENDS ${TAVRIN_DEB_CHANGELOG_GZ})
foreach(pair runtime:${TAVRIN_RUNTIME_PACKAGE} tools:${TAVRIN_TOOLS_PACKAGE} dev:${TAVRIN_DEV_PACKAGE}
    checks_runtime:${TAVRIN_CHECKS_RUNTIME_PACKAGE} checks_dev:${TAVRIN_CHECKS_DEV_PACKAGE}
    python:${TAVRIN_PYTHON_PACKAGE} x9:${TAVRIN_X9_PACKAGE} x9dev:${TAVRIN_X9_DEV_PACKAGE})
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 component)
  list(GET pair 1 package)
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/debian/copyright ${TAVRIN_DEB_CHANGELOG_GZ}
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavrin-dll)
set(CPACK_PACKAGE_VENDOR "tavrin_dll")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${TAVRIN_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TAVRIN_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_RELEASE ${TAVRIN_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime tools dev python x9 x9dev checks_runtime checks_dev)
# Install with DESTDIR under the real prefix, so that what the install writes
# for its prefix (the pkg-config file, the run paths) is right for /usr.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# tavrin-tools links libtavrin_dll.so.1 of this very build: dpkg-shlibdeps
# finds it here, and the dependency on it is the component dependency below.
# The same for libtavrin_x9.so.1.
get_target_property(TAVRIN_LIBRARY_BINARY_DIR tavrin_dll BINARY_DIR)
get_target_property(TAVRIN_X9_BINARY_DIR tavrin_x9 BINARY_DIR)
get_target_property(TAVRIN_CHECKS_BINARY_DIR tavrin_checks BINARY_DIR)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${TAVRIN_LIBRARY_BINARY_DIR} ${TAVRIN_X9_BINARY_DIR}
  ${TAVRIN_CHECKS_BINARY_DIR})
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_PACKAGE_INSTALL_DIRECTORY tavrin_dll)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${TAVRIN_RUNTIME_PACKAGE})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# A shlibs file, so that programs built against the library get a dependency
# on this package from their own dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# dpkg's ldconfig trigger refreshes the loader's cache after an install or a
# removal (Debian policy 8.1.1).
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/debian/triggers)

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${TAVRIN_TOOLS_PACKAGE})
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
if(TARGET tavrin_dll_test_app)
  # The dialog opens images with xdg-open and lays itself out in DejaVu Sans;
  # it runs without either.
  set(CPACK_DEBIAN_TOOLS_PACKAGE_RECOMMENDS "xdg-utils, fonts-dejavu-core")
endif()

set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${TAVRIN_DEV_PACKAGE})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_SHLIBDEPS OFF)

set(CPACK_DEBIAN_X9_PACKAGE_NAME ${TAVRIN_X9_PACKAGE})
set(CPACK_DEBIAN_X9_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_X9_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/debian/triggers)
set(CPACK_DEBIAN_X9DEV_PACKAGE_NAME ${TAVRIN_X9_DEV_PACKAGE})
set(CPACK_DEBIAN_X9DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_X9DEV_PACKAGE_SHLIBDEPS OFF)

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME ${TAVRIN_PYTHON_PACKAGE})
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS OFF)
# ctypes loads the library by its SONAME: the runtime package, through the
# component dependency below.
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3 (>= 3.11)")
set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "python3-pil")

set(CPACK_DEBIAN_CHECKS_RUNTIME_PACKAGE_NAME ${TAVRIN_CHECKS_RUNTIME_PACKAGE})
set(CPACK_DEBIAN_CHECKS_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_CHECKS_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/debian/triggers)
set(CPACK_DEBIAN_CHECKS_DEV_PACKAGE_NAME ${TAVRIN_CHECKS_DEV_PACKAGE})
set(CPACK_DEBIAN_CHECKS_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_CHECKS_DEV_PACKAGE_SHLIBDEPS OFF)

include(CPack)

cpack_add_component(runtime DISPLAY_NAME "tavrin_dll library"
  DESCRIPTION "driver library for the Tavrin USB desktop cheque scanner
libtavrin_dll drives a Tavrin USB desktop cheque scanner: it reads the
cheque's MICR (E-13B) line, captures the front and back images, prints a
validation text, writes raw, BMP, TIFF and TIFF G4 files and splits the MICR
line into its fields. A virtual scanner is built in for development and
tests without hardware.")
cpack_add_component(tools DISPLAY_NAME "tavrin tools" DEPENDS runtime x9 checks_runtime
  DESCRIPTION "command-line tool and test dialog for Tavrin cheque scanners
tavrin-scan scans cheques, reads and splits MICR lines, prints validation
texts and reports the scanner's information, counters and status, for people
and scripts. tavrin_dll_test_app is the dialog program that exercises every
function of the library. tavrin-agent offers the scanner to browser-based
teller software over HTTP and WebSocket on the loopback, with a capture page
and a systemd user service. The package's udev rule gives the user at the
seat access to the scanner without root rights.")
cpack_add_component(dev DISPLAY_NAME "tavrin_dll development files" DEPENDS runtime
  DESCRIPTION "development files for the Tavrin cheque scanner library
The C and C++ header of libtavrin_dll, its pkg-config file (tavrin_dll), its
CMake package (find_package(tavrin_dll), target tavrin::tavrin_dll) and the
manual page tavrin_dll(3) of the interface.")

cpack_add_component(python DISPLAY_NAME "tavrin Python package" DEPENDS runtime x9 checks_runtime
  DESCRIPTION "Python interface to the Tavrin cheque scanner library
The Python 3 package tavrin drives a Tavrin USB desktop cheque scanner
through libtavrin_dll with ctypes: scanning with MICR fields and image files,
upright pictures of both sides, MICR line splitting, device notices as
Python callbacks and errors as exceptions; image cash letters and the item
checks through libtavrin_x9 and libtavrin_checks. No compiler is needed.")

cpack_add_component(x9 DISPLAY_NAME "tavrin_x9 library"
  DESCRIPTION "image cash letters (X9.100-187) for cheque scanners
libtavrin_x9 writes the image cash letter files (X9.100-187, also called
X9.37) that banks exchange: each cheque's MICR fields, amount and front and
back TIFF G4 images in bundles, with balanced control records. It also reads
and checks such files as a receiving bank would.")
cpack_add_component(x9dev DISPLAY_NAME "tavrin_x9 development files" DEPENDS x9
  DESCRIPTION "development files for the image cash letter library
The C and C++ header of libtavrin_x9, its pkg-config file (tavrin_x9), its
CMake package (find_package(tavrin_x9), target tavrin::tavrin_x9) and the
manual page tavrin_x9(3).")

cpack_add_component(checks_runtime DISPLAY_NAME "tavrin_checks library"
  DESCRIPTION "item checks for cheque images
libtavrin_checks tests each side of a scanned cheque for the image quality
conditions clearing houses report (size, too light or dark, streaks, skew,
piggyback, framing, spot noise, compressed size, folded corners), checks TIFF
files against the image exchange rules, judges routing numbers and detects
duplicate items by key and by image fingerprint.")
cpack_add_component(checks_dev DISPLAY_NAME "tavrin_checks development files" DEPENDS checks_runtime
  DESCRIPTION "development files for the cheque item checks library
The C and C++ header of libtavrin_checks, its pkg-config file (tavrin_checks)
and the manual page tavrin_checks(3).")

set(TAVRIN_DEB_PACKAGES ${TAVRIN_RUNTIME_PACKAGE} ${TAVRIN_TOOLS_PACKAGE} ${TAVRIN_DEV_PACKAGE}
  ${TAVRIN_PYTHON_PACKAGE} ${TAVRIN_X9_PACKAGE} ${TAVRIN_X9_DEV_PACKAGE}
  ${TAVRIN_CHECKS_RUNTIME_PACKAGE} ${TAVRIN_CHECKS_DEV_PACKAGE} PARENT_SCOPE)
set(TAVRIN_DEB_VERSION ${TAVRIN_DEB_VERSION} PARENT_SCOPE)
