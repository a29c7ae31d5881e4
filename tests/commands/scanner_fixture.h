// A fresh library state in front of a virtual scanner on simulated time,
// with every transfer recorded, and the helpers the command tests share.
#pragma once

#include "documents.h"
#include "fixture.h"

#include "api/library_state.h"
#include "commands/command_state.h"
#include "tavrin_dll.h"
#include "virtual/scanner_model.h"
#include "virtual/virtual_bus.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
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

using virt::testing::expected_column;
using virt::testing::expected_side;
using virt::testing::noise_document;
using virt::testing::noise_picture;

class scanner_fixture : public ::testing::Test {
protected:
    std::shared_ptr<virt::virtual_bus> bus;
    std::shared_ptr<virt::scanner_model> model;

    // Plugs a scanner of `s` into a fresh library and opens it.
    void start(virt::scenario s) {
        api::reload();
        model = std::make_shared<virt::scanner_model>(std::move(s));
        bus = testing::install_scanner(model);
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
using virt::testing::scenario_with;

} // namespace tavrin::test
