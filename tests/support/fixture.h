// A fresh library load on a virtual bus, for tests of the frame.
#pragma once

#include "api/library_state.h"
#include "scripted_model.h"
#include "virtual/scanner_model.h"
#include "virtual/virtual_bus.h"

#include <gtest/gtest.h>

namespace tavrin::testing {

inline virt::virtual_device scanner_like(std::uint16_t product, std::shared_ptr<virt::device_model> model) {
    virt::virtual_device d;
    d.vendor = usb::scanner_vendor_id;
    d.product = product;
    d.endpoints = virt::scanner_endpoints(product);
    d.model = std::move(model);
    return d;
}

inline virt::transfer_fault fault(virt::fault_kind kind) {
    virt::transfer_fault f;
    f.kind = kind;
    return f;
}

// A hook that spoils the n-th transfer (from 0) after it is installed.
inline virt::fault_hook fault_at(std::size_t n, virt::fault_kind kind) {
    auto count = std::make_shared<std::size_t>(0);
    return [=](const virt::transfer_record&, std::size_t) {
        return (*count)++ == n ? fault(kind) : virt::transfer_fault{};
    };
}

// Plugs a scanner answered by `model` into the library, on a fresh bus on
// simulated time, and gives the bus; the caller opens the scanner.
inline std::shared_ptr<virt::virtual_bus> install_scanner(std::shared_ptr<virt::scanner_model> model) {
    auto bus = std::make_shared<virt::virtual_bus>(/*simulated_time=*/true);
    bus->set_devices(usb::interface_class::primary, {virt::scanner_device(std::move(model))});
    api::install_backend(bus);
    return bus;
}

class library_test : public ::testing::Test {
protected:
    void SetUp() override {
        api::reload();
        bus = std::make_shared<virt::virtual_bus>(/*simulated_time=*/true);
        bus->record_transfers(true);
        api::install_backend(bus);
    }
    void TearDown() override { api::reload(); }

    // Plugs a scripted scanner into the first class and opens it.
    std::shared_ptr<scripted_model> open_scripted(std::uint16_t product = 0x2401) {
        auto model = std::make_shared<scripted_model>();
        bus->set_devices(usb::interface_class::primary, {scanner_like(product, model)});
        EXPECT_EQ(Init_Scanner(nullptr), 1);
        bus->clear_transfers();
        return model;
    }
    const usb::endpoints& endpoints() { return api::state().link.open_channel.open_endpoints(); }

    std::shared_ptr<virt::virtual_bus> bus;
};

} // namespace tavrin::testing
