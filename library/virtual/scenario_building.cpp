// Building a scenario from its checked description: the pictures read from
// their files, the blank sides and the demo cheque's pictures, each held
// once, and the model's documents made of them.
#include "virtual/scenario_description.h"

#include <map>
#include <utility>

namespace tavrin::virt {

namespace {

constexpr std::size_t bytes_per_mib = std::size_t{1} << 20;

std::nullopt_t refuse(scenario_refusal& why, std::string member, std::string problem) {
    why = {std::move(member), std::move(problem), std::nullopt};
    return std::nullopt;
}

class feeder_builder {
public:
    feeder_builder(std::filesystem::path folder, const scenario_limits& limits)
        : folder_(std::move(folder)), limits_(limits) {}

    std::optional<document> build(const document_description& description, const std::string& at,
                                  scenario_refusal& why) {
        document d;
        d.micr_status = description.micr_status;
        d.micr = description.micr ? *description.micr : demo().micr;
        d.scan_fault = description.scan_fault;
        d.fault = description.fault;

        std::optional<picture> front, back;
        if (description.front && !(front = file_picture(*description.front, at + ".front", why))) return std::nullopt;
        if (description.back && !(back = file_picture(*description.back, at + ".back", why))) return std::nullopt;
        if (front && back) {
            // One scan answer announces one column count for both sides.
            if (front->width != back->width)
                return refuse(why, at + ".back",
                              "picture is " + std::to_string(back->width) + " columns wide, the front " +
                                  std::to_string(front->width) + "; both sides need one width");
        } else if (front) {
            if (!(back = blank(front->width, at + ".front", why))) return std::nullopt;
        } else if (back) {
            if (!(front = blank(back->width, at + ".back", why))) return std::nullopt;
        } else {
            if (!hold_demo(at, why)) return std::nullopt;
            front = demo().front;
            back = demo().back;
        }
        d.front = std::move(*front);
        d.back = std::move(*back);
        return d;
    }

private:
    const document& demo() {
        if (!demo_) demo_ = demo_cheque();
        return *demo_;
    }

    // Counts a picture newly held against the limit.
    bool hold(const picture& p, const std::string& member, scenario_refusal& why) {
        if (p.bits.size() > limits_.picture_bytes - held_) {
            refuse(why, member,
                   "the scenario's pictures would need more than " + memory_text(limits_.picture_bytes) +
                       " of memory (each picture file and each blank side of one width is held once)");
            return false;
        }
        held_ += p.bits.size();
        return true;
    }
    static std::string memory_text(std::size_t bytes) {
        if (bytes % bytes_per_mib == 0) return std::to_string(bytes / bytes_per_mib) + " MiB";
        return std::to_string(bytes) + " bytes";
    }
    bool hold_demo(const std::string& member, scenario_refusal& why) {
        if (demo_held_) return true;
        demo_held_ = hold(demo().front, member, why) && hold(demo().back, member, why);
        return demo_held_;
    }

    // Blank paper of `width` columns, one copy for every side that needs it.
    std::optional<picture> blank(int width, const std::string& member, scenario_refusal& why) {
        if (auto it = blanks_.find(width); it != blanks_.end()) return it->second;
        picture p = blank_picture(width, sensor_rows);
        if (!hold(p, member, why)) return std::nullopt;
        blanks_.emplace(width, p);
        return p;
    }

    // A picture file read once however many documents name it; the copies
    // share its rows.
    std::optional<picture> file_picture(const std::filesystem::path& name, const std::string& member,
                                        scenario_refusal& why) {
        const std::filesystem::path path = (name.is_absolute() ? name : folder_ / name).lexically_normal();
        if (auto it = pictures_.find(path); it != pictures_.end()) return it->second;
        std::string problem;
        auto p = read_pbm(path, &problem);
        if (!p) return refuse(why, member, name.string() + ": " + problem);
        if (p->height != sensor_rows)
            return refuse(why, member,
                          name.string() + ": picture is " + std::to_string(p->height) + " rows high, not " +
                              std::to_string(sensor_rows));
        if (p->width > max_picture_columns)
            return refuse(why, member,
                          name.string() + ": picture is " + std::to_string(p->width) + " columns wide, more than " +
                              std::to_string(max_picture_columns));
        if (!hold(*p, member, why)) return std::nullopt;
        pictures_.emplace(path, *p);
        return p;
    }

    std::filesystem::path folder_;
    scenario_limits limits_;
    std::optional<document> demo_;
    bool demo_held_ = false;
    std::map<std::filesystem::path, picture> pictures_;
    std::map<int, picture> blanks_;
    std::size_t held_ = 0; // bytes of the pictures held
};

} // namespace

std::optional<scenario> build_scenario(scenario_description description, const std::filesystem::path& file,
                                       const scenario_limits& limits, scenario_refusal& why) {
    scenario s = std::move(description.settings);
    s.file = file;
    if (!description.documents) {
        s.feeder = endless_documents::demo();
        return s;
    }
    feeder_builder builder(file.parent_path(), limits);
    std::vector<document> listed;
    listed.reserve(description.documents->size());
    for (std::size_t i = 0; i < description.documents->size(); ++i) {
        auto d = builder.build((*description.documents)[i], "documents[" + std::to_string(i) + "]", why);
        if (!d) return std::nullopt;
        listed.push_back(std::move(*d));
    }
    s.feeder = std::make_shared<listed_documents>(std::move(listed));
    return s;
}

} // namespace tavrin::virt
