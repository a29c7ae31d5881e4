#include "routing.h"

#include <array>
#include <cctype>

namespace tavrin::checks {

namespace {

constexpr std::array<int, 8> weights{3, 7, 1, 3, 7, 1, 3, 7};
constexpr int routing_digits = 9;

// The twelve Federal Reserve districts, in their numbers' order.
constexpr std::array<const char*, 12> districts{"Boston",      "New York",    "Philadelphia", "Cleveland",
                                                "Richmond",    "Atlanta",     "Chicago",      "St. Louis",
                                                "Minneapolis", "Kansas City", "Dallas",       "San Francisco"};

// The prefix ranges of the ABA routing number: 00 the United States
// Government, 01-12 the districts' banks, 21-32 their thrift institutions,
// 61-72 electronic transactions, 80 traveller's cheques; the rest is not
// assigned.
void describe(routing_verdict& v) {
    const int p = v.prefix;
    auto district = [](int n) {
        return "district " + std::to_string(n) + " (" + districts[static_cast<std::size_t>(n - 1)] + ")";
    };
    v.assigned = true;
    if (p == 0)
        v.use = "United States Government";
    else if (p >= 1 && p <= 12)
        v.use = "Federal Reserve " + district(p);
    else if (p >= 21 && p <= 32)
        v.use = "thrift, " + district(p - 20);
    else if (p >= 61 && p <= 72)
        v.use = "electronic, " + district(p - 60);
    else if (p == 80)
        v.use = "traveller's cheques";
    else {
        v.assigned = false;
        v.use = "not assigned";
    }
}

} // namespace

routing_verdict judge_routing(std::string_view routing) {
    routing_verdict v;
    while (!routing.empty() && routing.front() == ' ') routing.remove_prefix(1);
    while (!routing.empty() && routing.back() == ' ') routing.remove_suffix(1);
    if (routing.size() != routing_digits) return v;
    for (char c : routing)
        if (!std::isdigit(static_cast<unsigned char>(c))) return v;
    int sum = 0;
    for (std::size_t i = 0; i < weights.size(); ++i) sum += weights[i] * (routing[i] - '0');
    v.expected = (10 - sum % 10) % 10;
    v.check = routing[8] - '0' == v.expected ? routing_verdict::digit::valid : routing_verdict::digit::invalid;
    v.prefix = (routing[0] - '0') * 10 + (routing[1] - '0');
    describe(v);
    return v;
}

} // namespace tavrin::checks
