#include "pipeline.h"

#include "tavrin_x9.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <unistd.h>

namespace tavrin_agent {

namespace {

constexpr std::size_t error_room = 512;
constexpr std::size_t on_us_room = 20; // the check detail's on-us field

struct writer_free {
    void operator()(Tavrin_X9_Writer* w) const { Tavrin_X9_Writer_Free(w); }
};

std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    if (!in) throw std::runtime_error("cannot read " + path);
    return out.str();
}

std::string text_of(const nlohmann::json& micr, const char* key) {
    const auto it = micr.find(key);
    return it != micr.end() && it->is_string() ? it->get<std::string>() : std::string{};
}

// The check detail's on-us field from a MICR line (symbols as letters: A
// dash, B amount, C transit, D on-us): what stands between the routing field
// and the amount field, each on-us symbol as '/', each dash as '-'; blanks
// dropped when the field's 20 characters would not hold them. As tavrin-scan
// and the Python package make it.
std::string on_us_from_line(const std::string& line) {
    const auto first = line.find('C');
    const auto second = first == std::string::npos ? std::string::npos : line.find('C', first + 1);
    const std::size_t begin = second == std::string::npos ? 0 : second + 1;
    auto end = line.find('B', begin);
    if (end == std::string::npos) end = line.size();
    std::string out;
    for (char c : line.substr(begin, end - begin)) out += c == 'D' ? '/' : c == 'A' ? '-' : c;
    const auto from = out.find_first_not_of(' ');
    out = from == std::string::npos ? std::string{} : out.substr(from, out.find_last_not_of(' ') - from + 1);
    if (out.size() > on_us_room) std::erase(out, ' ');
    return out;
}

} // namespace

std::string write_cash_letter(const nlohmann::json& profile, const std::vector<cash_letter_item>& items,
                              const std::string& work_folder) {
    if (!profile.is_object()) throw pipeline_refusal("\"profile\" must be an object (the cash letter's profile)");
    char error[error_room] = {};
    std::unique_ptr<Tavrin_X9_Writer, writer_free> writer(
        Tavrin_X9_Writer_Open(profile.dump().c_str(), error, sizeof error));
    if (!writer) throw pipeline_refusal(std::string("\"profile\": ") + error);
    for (const auto& item : items) {
        const auto& m = item.micr;
        if (!m.is_object() || !m.value("read", false))
            throw pipeline_refusal("document " + item.id + ": its MICR line was not read");
        const std::string routing = text_of(m, "routing");
        const std::string amount = text_of(m, "amount");
        long long cents = item.amount_cents;
        if (cents < 0) {
            if (amount.empty() || amount.size() > 10 || amount.find_first_not_of("0123456789") != std::string::npos)
                throw pipeline_refusal("document " + item.id +
                                       ": no amount in its MICR line; give it in \"amounts\" (cents)");
            cents = std::stoll(amount);
        }
        const std::string on_us = on_us_from_line(text_of(m, "line"));
        const std::string aux = text_of(m, "aux_onus");
        const std::string epc = text_of(m, "epc");
        const std::string front = file_bytes(item.front_tif);
        const std::string back = file_bytes(item.back_tif);
        Tavrin_X9_Item x{};
        x.routing = routing.c_str();
        x.on_us = on_us.c_str();
        x.aux_on_us = aux.c_str();
        x.epc = epc.c_str();
        x.has_amount = 1;
        x.amount_cents = cents;
        x.micr_valid = on_us.empty() ? TAVRIN_X9_MICR_GOOD_FIELD_MISSING : TAVRIN_X9_MICR_GOOD;
        x.front_tiff = reinterpret_cast<const unsigned char*>(front.data());
        x.front_tiff_size = front.size();
        x.back_tiff = reinterpret_cast<const unsigned char*>(back.data());
        x.back_tiff_size = back.size();
        if (Tavrin_X9_Writer_Add_Item(writer.get(), &x, error, sizeof error) != TAVRIN_X9_OK)
            throw pipeline_refusal("document " + item.id + ": " + error);
    }
    static std::atomic<unsigned> written{0};
    const std::string path = work_folder + "/.cash-letter-" + std::to_string(++written) + ".x9";
    const int rc = Tavrin_X9_Writer_Write(writer.get(), path.c_str(), error, sizeof error);
    if (rc == TAVRIN_X9_NO_ITEMS) throw pipeline_refusal("no documents for the cash letter");
    if (rc != TAVRIN_X9_OK) throw std::runtime_error(std::string("the cash letter could not be written: ") + error);
    std::string bytes = file_bytes(path);
    std::remove(path.c_str());
    return bytes;
}

} // namespace tavrin_agent
