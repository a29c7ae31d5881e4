#include "subcommand.h"

namespace tavrin_scan {

std::vector<subcommand> add_subcommands(CLI::App& app) {
    std::vector<subcommand> list;
    list.push_back(add_info(app));
    list.push_back(add_status(app));
    list.push_back(add_scan(app));
    list.push_back(add_micr(app));
    list.push_back(add_print(app));
    list.push_back(add_reset(app));
    list.push_back(add_parse_micr(app));
    list.push_back(add_watch(app));
    list.push_back(add_x9(app));
    list.push_back(add_check(app));
    return list;
}

} // namespace tavrin_scan
