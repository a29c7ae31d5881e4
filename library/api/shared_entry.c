/* The shared library is made of tavrin_core alone; this file gives CMake a source. */
