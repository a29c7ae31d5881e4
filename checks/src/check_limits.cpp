#include "check_limits.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <stdexcept>

namespace tavrin::checks {

namespace {

using json = nlohmann::ordered_json;

struct refused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::optional<double> number(const json& j, const std::string& where) {
    if (j.is_null()) return std::nullopt;
    if (!j.is_number()) throw refused(where + ": not a number or null");
    const double v = j.get<double>();
    if (!(v >= 0)) throw refused(where + ": must be 0 or more");
    return v;
}

void read_pair(const json& j, const std::string& where, const char* a, const char* b, std::optional<double>& first,
               std::optional<double>& second) {
    if (j.is_null()) {
        first = second = std::nullopt;
        return;
    }
    if (!j.is_object()) throw refused(where + ": an object with " + a + " and " + b + ", or null");
    for (const auto& [key, value] : j.items()) {
        if (key == a)
            first = number(value, where + "." + key);
        else if (key == b)
            second = number(value, where + "." + key);
        else
            throw refused(where + "." + key + ": unknown member (known: " + a + ", " + b + ")");
    }
}

json value(const std::optional<double>& v) { return v ? json(*v) : json(nullptr); }

} // namespace

bool parse_limits(const std::string& text, limits& l, std::string& why) {
    limits next = l;
    try {
        const json j = json::parse(text, nullptr, true, true);
        if (!j.is_object()) throw refused("the limits file must hold one JSON object");
        using side_member = side_pair limits::*;
        using extent_member = extent_pair limits::*;
        using single_member = std::optional<double> limits::*;
        const std::map<std::string, side_member> sides{{"too_light", &limits::too_light},
                                                       {"too_dark", &limits::too_dark},
                                                       {"below_min_compressed", &limits::below_min_compressed},
                                                       {"above_max_compressed", &limits::above_max_compressed}};
        const std::map<std::string, extent_member> extents{
            {"undersize", &limits::undersize}, {"oversize", &limits::oversize}, {"framing", &limits::framing}};
        const std::map<std::string, single_member> singles{{"streaks", &limits::streaks},
                                                           {"skew", &limits::skew},
                                                           {"piggyback", &limits::piggyback},
                                                           {"spot_noise", &limits::spot_noise},
                                                           {"front_rear_mismatch", &limits::front_rear_mismatch},
                                                           {"folded_corners", &limits::folded_corners}};
        for (const auto& [key, v] : j.items()) {
            if (auto s = sides.find(key); s != sides.end()) {
                auto& p = next.*(s->second);
                read_pair(v, key, "front", "back", p.front, p.back);
            } else if (auto e = extents.find(key); e != extents.end()) {
                auto& p = next.*(e->second);
                read_pair(v, key, "width", "height", p.width, p.height);
            } else if (auto one = singles.find(key); one != singles.end()) {
                next.*(one->second) = number(v, key);
            } else if (key == "duplicate_distance") {
                if (!v.is_number_integer() || v.get<long long>() < 0 || v.get<long long>() > 512)
                    throw refused("duplicate_distance: a whole number of bits, 0 to 512");
                next.duplicate_distance = v.get<int>();
            } else {
                std::string known;
                for (const auto& m : sides) known += m.first + ", ";
                for (const auto& m : extents) known += m.first + ", ";
                for (const auto& m : singles) known += m.first + ", ";
                throw refused(key + ": unknown member (known: " + known + "duplicate_distance)");
            }
        }
    } catch (const json::exception& e) {
        why = std::string("not valid JSON: ") + e.what();
        return false;
    } catch (const refused& e) {
        why = e.what();
        return false;
    }
    l = next;
    return true;
}

std::string limits_json(const limits& l) {
    auto side = [](const side_pair& p) { return json{{"front", value(p.front)}, {"back", value(p.back)}}; };
    auto extent = [](const extent_pair& p) { return json{{"width", value(p.width)}, {"height", value(p.height)}}; };
    json j{{"undersize", extent(l.undersize)},
           {"oversize", extent(l.oversize)},
           {"too_light", side(l.too_light)},
           {"too_dark", side(l.too_dark)},
           {"streaks", value(l.streaks)},
           {"skew", value(l.skew)},
           {"piggyback", value(l.piggyback)},
           {"framing", extent(l.framing)},
           {"spot_noise", value(l.spot_noise)},
           {"front_rear_mismatch", value(l.front_rear_mismatch)},
           {"below_min_compressed", side(l.below_min_compressed)},
           {"above_max_compressed", side(l.above_max_compressed)},
           {"folded_corners", value(l.folded_corners)},
           {"duplicate_distance", l.duplicate_distance}};
    return j.dump(2) + "\n";
}

} // namespace tavrin::checks
