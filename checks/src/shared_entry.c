/* The shared library is made of tavrin_checks_core alone; this file gives CMake a source. */
