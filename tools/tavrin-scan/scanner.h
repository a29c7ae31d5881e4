// The scanner as tavrin-scan drives it: each library call checked, each
// failure turned into one worded tool_error.
#pragma once

#include "tavrin_dll.h"

#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace tavrin_scan {

// Document commands of Scanner_Cmd.
enum class document_command : int {
    print = TAVRIN_CMD_PRINT,
    micr = TAVRIN_CMD_MICR,
    scan = TAVRIN_CMD_SCAN,
    scan_micr = TAVRIN_CMD_SCAN_MICR,
    scan_micr_print = TAVRIN_CMD_SCAN_MICR_PRINT
};

// Where the library looks for its scanner in this run, for messages.
std::string scanner_source();

// Opens the first scanner; throws tool_error (no_scanner).
void open_scanner();

std::string library_version();

// The validation text as the dialog builds it: "%I:%M %p   %B %d, %Y" in
// English whatever the locale, then a carriage return.
std::string validation_time_text(const std::tm& local_time);
std::string validation_time_text_now();

// Stores the validation text; throws tool_error (usage) when the library
// refuses it.
void set_validation(const std::string& text);

enum class document_outcome { done, feeder_empty, misread };

// Runs one document command. Returns feeder_empty when a scan or a MICR read
// found no document, misread when a MICR read (command 2) gave a status other than '0'; throws tool_error (device) for
// every other failure, naming the command, the library's result and what the record shows.
document_outcome run_document_command(document_command command, Scan_Results& results);

// The MICR status of a record as a character, '?' when not written.
char micr_status_char(const Scan_Results& results);
// The MICR line of a record, bounded by its slot.
std::string micr_line(const Scan_Results& results);

struct info_text {
    int type;
    const char* label; // as the dialog shows it
    const char* key;   // JSON name
};
const std::vector<info_text>& info_texts();
const std::vector<info_text>& counters();

std::optional<std::string> query_info(int type);
std::optional<long> query_counter(int type);
std::optional<int> query_status(); // the status byte, 0 to 255

} // namespace tavrin_scan
