#include "pipeline.h"

#include "tavrin_checks.h"

#include <memory>

namespace tavrin_agent {

namespace {

using json = nlohmann::ordered_json;

constexpr std::size_t message_room = 512;

struct limits_free {
    void operator()(Tavrin_Limits* l) const { Tavrin_Limits_Free(l); }
};
struct image_free {
    void operator()(Tavrin_Image* i) const { Tavrin_Image_Free(i); }
};

std::unique_ptr<Tavrin_Limits, limits_free> make_limits(const nlohmann::json& request) {
    std::unique_ptr<Tavrin_Limits, limits_free> limits(Tavrin_Limits_New());
    if (!limits) throw std::runtime_error("no memory for the check limits");
    if (request.is_boolean()) return limits;
    if (!request.is_object()) throw pipeline_refusal("\"checks\" must be true or an object of limits");
    char message[message_room] = {};
    if (Tavrin_Limits_Parse(limits.get(), request.dump().c_str(), message, sizeof message) != 1)
        throw pipeline_refusal(std::string("\"checks\": ") + message);
    return limits;
}

json side_json(const Tavrin_Side_Checks& c) {
    json tests = json::object();
    for (int t = 0; t < TAVRIN_TEST_COUNT; ++t) {
        const auto& r = c.tests[t];
        tests[Tavrin_Test_Name(t)] = {{"result", Tavrin_Result_Name(r.result)}, {"value", r.value}, {"limit", r.limit}};
    }
    return {{"failed", Tavrin_Checks_Failed(&c) == 1},
            {"width_inches", c.width_inches},
            {"height_inches", c.height_inches},
            {"tests", tests}};
}

std::unique_ptr<Tavrin_Image, image_free> read_side(const std::string& path) {
    char message[message_room] = {};
    std::unique_ptr<Tavrin_Image, image_free> image(Tavrin_Image_Read(path.c_str(), message, sizeof message));
    if (!image) throw std::runtime_error("cannot read " + path + " for the checks: " + message);
    return image;
}

} // namespace

void check_limits(const nlohmann::json& limits) { make_limits(limits); }

nlohmann::ordered_json check_item(const nlohmann::json& request, const std::string& front_tif,
                                  const std::string& back_tif) {
    const auto limits = make_limits(request);
    const auto front_image = read_side(front_tif);
    const auto back_image = read_side(back_tif);
    Tavrin_Side front{}, back{};
    Tavrin_Image_Side(front_image.get(), &front);
    Tavrin_Image_Side(back_image.get(), &back);
    Tavrin_Side_Checks front_out{}, back_out{};
    if (Tavrin_Check_Item(limits.get(), &front, &back, &front_out, &back_out) != 1)
        throw std::runtime_error("the checks refused the document's sides");
    json out{{"failed", Tavrin_Checks_Failed(&front_out) == 1 || Tavrin_Checks_Failed(&back_out) == 1}};
    out["front"] = side_json(front_out);
    out["back"] = side_json(back_out);
    return out;
}

} // namespace tavrin_agent
