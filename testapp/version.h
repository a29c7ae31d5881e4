#pragma once

namespace tavrin::testapp {
// File and product version of the program.
inline constexpr const char* application_version = "1.0.0.1";
inline constexpr const char* application_name = "tavrin_dll_test_app";
} // namespace tavrin::testapp
