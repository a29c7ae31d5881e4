// Exports of the queries and document commands.
#include "api/export_guard.h"
#include "api/library_state.h"
#include "commands/document_commands.h"
#include "commands/queries.h"
#include "tavrin_dll.h"

namespace {
auto& root() { return tavrin::api::state(); }
} // namespace

extern "C" {

TAVRIN_API std::int32_t Get_Scanner_Info(std::int32_t type, char* text) {
    return tavrin::api::locked_guarded("Get_Scanner_Info", 0, [&] {
        return tavrin::commands::get_scanner_info(root().link.open_channel, root().commands, type, text);
    });
}

TAVRIN_API std::int32_t Get_Scanner_Statistics(std::int32_t type, std::int32_t* value) {
    return tavrin::api::locked_guarded("Get_Scanner_Statistics", 0, [&] {
        return tavrin::commands::get_scanner_statistics(root().link.open_channel, root().commands, type, value);
    });
}

TAVRIN_API std::int32_t Get_Scanner_Status(std::int32_t type, std::int32_t* status) {
    return tavrin::api::locked_guarded("Get_Scanner_Status", 0, [&] {
        return tavrin::commands::get_scanner_status(root().link.open_channel, root().commands, type, status);
    });
}

TAVRIN_API std::int32_t Set_Validation(const char* text) {
    return tavrin::api::locked_guarded("Set_Validation", 0,
                                       [&] { return tavrin::commands::set_validation(root().commands, text); });
}

TAVRIN_API std::int32_t Scanner_Cmd(std::int32_t command, std::int32_t option, Scan_Results* results) {
    // A scanning command that throws part-way has cleared the document it was
    // replacing before it began, so nothing stale is left to write.
    return tavrin::api::locked_guarded("Scanner_Cmd", 0, [&] {
        return tavrin::commands::scanner_cmd(root().link.open_channel, root().commands, command, option, results);
    });
}

} // extern "C"
