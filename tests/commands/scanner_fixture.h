// A fresh library state in front of a virtual scanner on simulated time,
// with every transfer recorded, and the helpers the command tests share.
#pragma once

#include "api/library_state.h"
#include "commands/command_state.h"
#include "tavrin_dll.h"
#include "virtual/scanner_model.h"
#include "virtual/virtual_bus.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace tavrin::test {

using bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t sentinel_byte = 0x5A;
inline constexpr std::int32_t sentinel = 0x5A5A5A5A;
inline constexpr int sensor_bytes = virt::sensor_rows / 8;

// A record filled with a pattern no command writes, to see which fields a
// command touched.
inline Scan_Results sentinel_results() {
    Scan_Results r;
    std::memset(&r, sentinel_byte, sizeof r);
    return r;
}

// A picture of `width` columns, 832 rows, with seeded noise: every column
// differs, so a column out of place or out of order shows.
inline virt::picture noise_picture(int width, unsigned seed) {
    virt::picture p;
    p.width = width;
    p.height = virt::sensor_rows;
    p.bits.assign(static_cast<std::size_t>(p.row_bytes()) * p.height, 0);
    std::mt19937 gen(seed);
    for (auto& b : p.bits) b = static_cast<std::uint8_t>(gen());
    // Padding bits after the last column stay 0, as a PBM reader gives them.
    if (width % 8 != 0) {
        auto mask = static_cast<std::uint8_t>(0xFF << (8 - width % 8));
        for (int r = 0; r < p.height; ++r) p.bits[static_cast<std::size_t>(r + 1) * p.row_bytes() - 1] &= mask;
    }
    return p;
}

inline virt::document noise_document(int width, unsigned seed, std::string micr = "C123456789C 12345678D 1234") {
    virt::document d;
    d.micr = std::move(micr);
    d.front = noise_picture(width, seed);
    d.back = noise_picture(width, seed + 1000);
    return d;
}

// Column x of a side as the scanner sends it, worked out from the upright
// picture: sensor pixel s is picture row 831 - s; the back runs from the
// picture's last column to its first.
inline bytes expected_column(const virt::picture& p, bool back, int x) {
    bytes col(sensor_bytes, 0);
    int source = back ? p.width - 1 - x : x;
    for (int s = 0; s < virt::sensor_rows; ++s)
        if (p.black(virt::sensor_rows - 1 - s, source)) col[s / 8] |= static_cast<std::uint8_t>(0x80 >> (s % 8));
    return col;
}

class scanner_fixture : public ::testing::Test {
protected:
    std::shared_ptr<virt::virtual_bus> bus;
    std::shared_ptr<virt::scanner_model> model;

    // Plugs a scanner of `s` into a fresh library and opens it.
    void start(virt::scenario s) {
        api::reload();
        bus = std::make_shared<virt::virtual_bus>(true);
        model = std::make_shared<virt::scanner_model>(std::move(s));
        plug();
        api::install_backend(bus);
        ASSERT_EQ(Init_Scanner(nullptr), 1);
        bus->record_transfers(true);
    }
    void plug() { bus->set_devices(usb::interface_class::primary, {virt::scanner_device(model)}); }
    void TearDown() override { api::reload(); }

    static commands::command_state& commands() { return api::state().commands; }

    std::vector<virt::transfer_record> outs() const {
        std::vector<virt::transfer_record> r;
        for (auto& t : bus->transfers())
            if (t.address == virt::command_address) r.push_back(t);
        return r;
    }
    std::vector<bytes> sent() const {
        std::vector<bytes> r;
        for (auto& t : outs()) r.push_back(t.data);
        return r;
    }
};

// A scenario with a scanner of `product`, simulated time and these documents.
inline virt::scenario scenario_with(std::vector<virt::document> docs, std::uint16_t product = 0x2401) {
    virt::scenario s = virt::builtin_scenario();
    s.product = product;
    s.simulated_time = true;
    s.feeder = std::make_shared<virt::listed_documents>(std::move(docs));
    return s;
}

} // namespace tavrin::test
