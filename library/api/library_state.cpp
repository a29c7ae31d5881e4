#include "api/library_state.h"

#include "diagnostics/diagnostics.h"
#include "backends/libusb_backend.h"
#include "backends/null_backend.h"
#include "virtual/scanner_model.h"
#include "virtual/scenario_follower.h"
#include "virtual/virtual_bus.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

namespace tavrin::api {

namespace {

// The table lives in static storage and is built and torn down by load and
// unload, so its life is exactly the library's. The storage is zero until
// the first load; the table's megabytes of buffers rely on that instead of
// being zeroed by its construction, so loading touches only the pages of
// the small members. A later load (tests reload) zeroes it first.
alignas(library_state) unsigned char storage[sizeof(library_state)];
library_state* loaded = nullptr;
bool storage_used = false;
// Constant-initialised, so it exists before load and after unload.
std::mutex state_mutex;

constexpr const char* virtual_scanner_variable = "TAVRIN_VIRTUAL_SCANNER";
constexpr std::string_view builtin_name = "builtin";

} // namespace

library_state& state() { return *loaded; }
std::mutex& library_mutex() { return state_mutex; }

usb::scanner_link& scanner_link() {
    library_state& s = state();
    if (!s.backend_chosen) {
        s.link.backend = backend_from_environment();
        s.backend_chosen = true;
    }
    return s.link;
}

std::shared_ptr<usb::usb_backend> backend_from_environment() {
    const char* choice = std::getenv(virtual_scanner_variable);
    if (choice == nullptr || *choice == '\0') return usb::make_libusb_backend();
    return virtual_backend(choice);
}

std::shared_ptr<usb::usb_backend> virtual_backend(const std::string& choice, bool force_simulated_time) {
    if (choice == builtin_name) {
        auto s = virt::builtin_scenario();
        auto bus = std::make_shared<virt::virtual_bus>(s.simulated_time || force_simulated_time);
        bus->set_devices(usb::interface_class::primary,
                         {virt::scanner_device(std::make_shared<virt::scanner_model>(s))});
        return bus;
    }
    // A scenario that cannot be read shows no scanner. The user named this
    // file, so its refusal is shown even without TAVRIN_DEBUG: no scanner
    // alone would not tell them why.
    std::string why;
    auto s = virt::load_scenario(choice, &why);
    if (!s) diagnostics::announce("scenario", "refused: %s", why.c_str());
    auto bus = std::make_shared<virt::virtual_bus>((s && s->simulated_time) || force_simulated_time);
    bus->add_source(
        std::make_shared<virt::scenario_follower>(choice, s ? std::make_shared<virt::scanner_model>(*s) : nullptr));
    return bus;
}

void load() {
    std::lock_guard lock(state_mutex);
    if (loaded != nullptr) return;
    diagnostics::read_environment();
    if (storage_used) std::memset(storage, 0, sizeof storage);
    storage_used = true;
    // Default-initialised, not value-initialised: see storage.
    loaded = new (storage) library_state;
}

void unload() {
    // A call still running on another thread finishes first.
    std::lock_guard lock(state_mutex);
    if (loaded == nullptr) return;
    usb::close_scanner(loaded->link);
    loaded->~library_state();
    loaded = nullptr;
}

void reload() {
    unload();
    load();
}

void install_backend(std::shared_ptr<usb::usb_backend> backend) {
    std::lock_guard lock(state_mutex);
    usb::close_scanner(state().link);
    state().link.backend = backend ? std::move(backend) : usb::shared_null_backend();
    state().backend_chosen = true;
}

} // namespace tavrin::api

namespace {
// The library's entry handler: load into and unload from a process.
__attribute__((constructor)) void on_library_load() { tavrin::api::load(); }
__attribute__((destructor)) void on_library_unload() { tavrin::api::unload(); }
} // namespace
