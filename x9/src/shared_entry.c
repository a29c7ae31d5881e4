/* The shared library is made of tavrin_x9_core alone; this file gives CMake a source. */
