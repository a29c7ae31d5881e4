// The routing number's verdict: its ABA check digit and whether its first
// two digits lie in a range the Federal Reserve assigns.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavrin::checks {

struct routing_verdict {
    enum class digit { not_checked, valid, invalid } check = digit::not_checked;
    int expected = -1; // the ninth digit the first eight call for
    int prefix = -1;
    bool assigned = false;
    std::string use; // what the prefix range is for
};

routing_verdict judge_routing(std::string_view routing);

} // namespace tavrin::checks
