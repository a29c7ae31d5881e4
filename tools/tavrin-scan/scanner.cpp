#include "scanner.h"

#include "exit_status.h"

#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <locale>
#include <sstream>

namespace tavrin_scan {

namespace {

constexpr const char* virtual_variable = "TAVRIN_VIRTUAL_SCANNER";
constexpr std::int32_t not_written = -1; // a record field the library left alone
constexpr std::int32_t empty_feeder_code = 'n';
// A MICR read (command 2) finds no document: the MICR status the scanner
// gives for an empty feeder.
constexpr std::int32_t empty_feeder_micr_status = '4';
constexpr std::int32_t good_scan_code = 'p';
constexpr std::size_t longest_validation_text = TAVRIN_VALIDATION_MAX;
constexpr std::size_t info_buffer_size = TAVRIN_INFO_BUFFER_SIZE;
constexpr int info_text_offset = TAVRIN_INFO_TEXT_OFFSET;

std::string code_text(std::int32_t code) {
    std::ostringstream out;
    if (code >= 0x20 && code < 0x7F) out << '\'' << static_cast<char>(code) << "' ";
    out << "(0x" << std::hex << std::setw(2) << std::setfill('0') << (code & 0xFF) << ')';
    return out.str();
}

const char* command_name(document_command c) {
    switch (c) {
    case document_command::print: return "print";
    case document_command::micr: return "MICR read";
    case document_command::scan: return "scan";
    case document_command::scan_micr: return "scan with MICR";
    case document_command::scan_micr_print: return "scan with MICR and print";
    }
    return "command";
}

// What the record tells about a failed command, read from the fields the
// library writes at each step; the sentinel shows a step that never ran.
std::string failure_meaning(document_command c, const Scan_Results& r) {
    const bool reads_micr =
        c == document_command::micr || c == document_command::scan_micr || c == document_command::scan_micr_print;
    if (c == document_command::print) return "the validation text is empty or was not taken";
    if (reads_micr && r.micr_status == not_written)
        return c == document_command::scan_micr_print ? "the print or MICR request was not answered"
                                                      : "the MICR request was not answered";
    if (c == document_command::micr) return "MICR status " + code_text(r.micr_status);
    if (r.scan_code == not_written) return "no valid scan answer (the scanner was drained and reset if it answered)";
    if (r.scan_code != good_scan_code) return "scan answer code " + code_text(r.scan_code) + ", expected 'p'";
    return "the image transfer failed";
}

} // namespace

std::string scanner_source() {
    const char* v = std::getenv(virtual_variable);
    if (v == nullptr || *v == '\0') return "USB (vendor 0x0d04, products 0x2401 and 0x1201)";
    if (std::strcmp(v, "builtin") == 0) return "the built-in virtual scanner";
    return std::string("the virtual scanner of ") + v;
}

void open_scanner() {
    if (Init_Scanner(nullptr) != 1)
        throw tool_error(exit_status::no_scanner, "no scanner found on " + scanner_source());
}

std::string library_version() {
    char text[32] = {};
    if (Get_DLL_Version(text) != 1) return "unknown";
    return std::string(text, strnlen(text, sizeof text));
}

std::string validation_time_text(const std::tm& local_time) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << std::put_time(&local_time, "%I:%M %p   %B %d, %Y") << '\r';
    return out.str();
}

std::string validation_time_text_now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return validation_time_text(local);
}

void set_validation(const std::string& text) {
    if (text.empty()) throw tool_error(exit_status::usage, "the text to print is empty");
    if (text.size() > longest_validation_text)
        throw tool_error(exit_status::usage, "the text to print has " + std::to_string(text.size()) +
                                                 " characters; the scanner prints at most 80");
    if (Set_Validation(text.c_str()) != 1)
        throw tool_error(exit_status::usage, "Set_Validation refused the text to print");
}

document_outcome run_document_command(document_command command, Scan_Results& results) {
    std::memset(&results, 0, sizeof results);
    results.scan_code = not_written;
    results.micr_status = not_written;
    results.sides_scanned = not_written;
    const std::int32_t rc = Scanner_Cmd(static_cast<std::int32_t>(command), 0, &results);
    const bool scans = command == document_command::scan || command == document_command::scan_micr ||
                       command == document_command::scan_micr_print;
    if (rc == 1 && (!scans || results.sides_scanned == 2)) return document_outcome::done;
    if (rc == 0 && scans && results.scan_code == empty_feeder_code) return document_outcome::feeder_empty;
    if (rc == 0 && command == document_command::micr && results.micr_status == empty_feeder_micr_status)
        return document_outcome::feeder_empty;
    if (rc == 0 && command == document_command::micr && results.micr_status != not_written)
        return document_outcome::misread;
    throw tool_error(exit_status::device, std::string(command_name(command)) + " failed: Scanner_Cmd(" +
                                              std::to_string(static_cast<int>(command)) + ") returned " +
                                              std::to_string(rc) + ": " + failure_meaning(command, results));
}

char micr_status_char(const Scan_Results& r) {
    if (r.micr_status < 0x20 || r.micr_status >= 0x7F) return '?';
    return static_cast<char>(r.micr_status);
}

std::string micr_line(const Scan_Results& r) {
    return std::string(r.micr_text, strnlen(r.micr_text, sizeof r.micr_text));
}

const std::vector<info_text>& info_texts() {
    static const std::vector<info_text> texts{{TAVRIN_INFO_MODEL, "MODEL", "model"},
                                              {TAVRIN_INFO_MODEL_NAME, "MODEL NAME", "model_name"},
                                              {TAVRIN_INFO_FIRMWARE_VERSION, "FIRMWARE VERSION", "firmware_version"},
                                              {TAVRIN_INFO_FONT_VERSION, "FONT VERSION", "font_version"},
                                              {TAVRIN_INFO_7, "INFO 7", "info_7"},
                                              {TAVRIN_INFO_9, "INFO 9", "info_9"},
                                              {TAVRIN_INFO_12, "INFO 12", "info_12"},
                                              {TAVRIN_INFO_13, "INFO 13", "info_13"},
                                              {TAVRIN_INFO_14, "INFO 14", "info_14"}};
    return texts;
}

const std::vector<info_text>& counters() {
    static const std::vector<info_text> list{{TAVRIN_STAT_POWER_ON_RESETS, "# POR", "por"},
                                             {TAVRIN_STAT_INK_DOTS, "# INK-DOTS", "ink_dots"},
                                             {TAVRIN_STAT_FORMS, "# FORMS", "forms"},
                                             {TAVRIN_STAT_MICR_DOCUMENTS, "# MICR DOCS", "micr_docs"},
                                             {TAVRIN_STAT_SCANNED_DOCUMENTS, "# SCAN DOCS", "scan_docs"}};
    return list;
}

std::optional<std::string> query_info(int type) {
    char text[info_buffer_size] = {};
    if (Get_Scanner_Info(type, text) != 1) return std::nullopt;
    text[info_buffer_size - 1] = '\0';
    return std::string(text + info_text_offset, strnlen(text + info_text_offset, info_buffer_size - info_text_offset));
}

std::optional<long> query_counter(int type) {
    std::int32_t value = 0;
    if (Get_Scanner_Statistics(type, &value) != 1) return std::nullopt;
    return value;
}

std::optional<int> query_status() {
    std::int32_t status = 0;
    if (Get_Scanner_Status(0, &status) != 1) return std::nullopt;
    return status & 0xFF;
}

} // namespace tavrin_scan
