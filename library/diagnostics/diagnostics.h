// Diagnostics, off by default. With TAVRIN_DEBUG set when the library is
// loaded (to anything but "" or "0"), the library writes one line per event
// to standard error, as LIBUSB_DEBUG makes libusb do:
//
//   tavrin: <area>: <what happened>
//
// areas: scenario (a scenario file refused, and why), usb (a transfer that
// failed or timed out, with its endpoint), init, query, command, capture and
// files (a step that failed, and why). Without TAVRIN_DEBUG the library
// prints nothing but announce()'s lines. Each line goes out in one write, so
// lines from several threads never mix. Here, in the lowest room, so that
// every layer can report.
#pragma once

namespace tavrin::diagnostics {

inline constexpr const char* environment_variable = "TAVRIN_DEBUG";

// Reads TAVRIN_DEBUG; run at library load.
void read_environment();
// Switches the lines on or off (tests).
void enable(bool on);
bool enabled();

// Writes "tavrin: <area>: <message>\n" to standard error when enabled. A
// message longer than a line's room is cut.
void report(const char* area, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The same line, written whether diagnostics are on or not: only for a
// refusal of what the user named (the scenario file of
// TAVRIN_VIRTUAL_SCANNER), which would otherwise show as no scanner at all.
void announce(const char* area, const char* format, ...) __attribute__((format(printf, 2, 3)));

} // namespace tavrin::diagnostics
