// Exports of the queries and document commands.
#include "api/library_state.h"
#include "commands/document_commands.h"
#include "commands/queries.h"
#include "tavrin_dll.h"

namespace {
// Takes no lock of its own. Call it only once hold has the mutex, since load and unload change the
// pointer behind state() under that same mutex.
auto& root() { return tavrin::api::state(); }
using hold = std::lock_guard<std::mutex>;
} // namespace

extern "C" {

TAVRIN_API std::int32_t Get_Scanner_Info(std::int32_t type, char* text) {
    hold lock(tavrin::api::library_mutex());
    return tavrin::commands::get_scanner_info(root().link.open_channel, root().commands, type, text);
}

TAVRIN_API std::int32_t Get_Scanner_Statistics(std::int32_t type, std::int32_t* value) {
    hold lock(tavrin::api::library_mutex());
    return tavrin::commands::get_scanner_statistics(root().link.open_channel, root().commands, type, value);
}

TAVRIN_API std::int32_t Get_Scanner_Status(std::int32_t type, std::int32_t* status) {
    hold lock(tavrin::api::library_mutex());
    return tavrin::commands::get_scanner_status(root().link.open_channel, root().commands, type, status);
}

// No channel is passed, so the text can be stored before a scanner is open.
TAVRIN_API std::int32_t Set_Validation(const char* text) {
    hold lock(tavrin::api::library_mutex());
    return tavrin::commands::set_validation(root().commands, text);
}

TAVRIN_API std::int32_t Scanner_Cmd(std::int32_t command, std::int32_t option, Scan_Results* results) {
    // Held through the whole exchange with the scanner, pauses and image reads included, so the
    // other exports that lock wait until the document is done or has failed.
    hold lock(tavrin::api::library_mutex());
    return tavrin::commands::scanner_cmd(root().link.open_channel, root().commands, command, option, results);
}

} // extern "C"
