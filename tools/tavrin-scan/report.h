// Where tavrin-scan's output goes: results on standard output, for people or
// as JSON Lines; errors and the progress line on standard error.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace tavrin_scan {

class report {
public:
    enum class style { people, json, quiet };
    explicit report(style s);

    bool json() const { return style_ == style::json; }
    bool people() const { return style_ == style::people; }

    // One JSON object on one line, flushed (scripts read as it comes).
    void object(const nlohmann::ordered_json& j);
    // Text for people, flushed; nothing in the other styles.
    void text(const std::string& s);
    // One line on standard error, whatever the style.
    void error(const std::string& message);

    // "document n of N" (total 0: not known), on standard error only when it
    // is a terminal and the style is not quiet; replaced in place.
    void progress(int n, int total);
    void clear_progress();

private:
    style style_;
    bool progress_shown_ = false;
    bool terminal_;
};

// `s` with spaces after it up to `width` characters.
std::string padded(const std::string& s, std::size_t width);
// `s` without the carriage returns and line feeds it ends with.
std::string without_line_end(std::string s);

} // namespace tavrin_scan
