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

} // namespace tavrin_scan
