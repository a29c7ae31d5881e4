// The teller's page, built into the program from page/ (embed_page.cmake).
#pragma once

#include <string_view>
#include <vector>

namespace tavrin_agent {

struct page_file {
    std::string_view name; // "index.html", "app.js", ...
    std::string_view bytes;
};
const std::vector<page_file>& page_files();

} // namespace tavrin_agent
