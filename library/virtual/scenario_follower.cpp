#include "virtual/scenario_follower.h"

#include "virtual/scanner_model.h"
#include "virtual/scenario.h"

#include <sys/stat.h>

namespace tavrin::virt {

namespace {

// How often a change watch looks at the file.
constexpr std::chrono::milliseconds poll_every{250};
constexpr long long nanoseconds_per_second = 1'000'000'000LL;

long long nanoseconds(const timespec& t) { return t.tv_sec * nanoseconds_per_second + t.tv_nsec; }

} // namespace

scenario_follower::scenario_follower(std::filesystem::path file, std::shared_ptr<scanner_model> model)
    : file_(std::move(file)), model_(std::move(model)) {}

bool scenario_follower::refresh() { return follow(/*only_if_changed=*/false); }

// Shown under both interface classes: whichever the host enumerates finds it.
void scenario_follower::add_devices(usb::interface_class /*cls*/,
                                    std::vector<std::shared_ptr<plugged_device>>& out) const {
    if (device_) out.push_back(device_);
}

bool scenario_follower::before_transfer(const plugged_device& dev) {
    return &dev == device_.get() && follow(/*only_if_changed=*/true);
}

void scenario_follower::unplugged(const plugged_device& dev) {
    if (&dev != device_.get()) return;
    // The file still says attached; the scanner comes back once it has said
    // false and then true again.
    device_.reset();
    waiting_for_replug_ = true;
}

std::optional<std::chrono::milliseconds> scenario_follower::poll_interval() const { return poll_every; }

bool scenario_follower::follow(bool only_if_changed) {
    file_stamp stamp;
    struct stat st {};
    if (::stat(file_.c_str(), &st) == 0)
        stamp = {static_cast<long long>(st.st_size), nanoseconds(st.st_mtim), nanoseconds(st.st_ctim),
                 static_cast<long long>(st.st_ino)};
    if (only_if_changed && stamp == stamp_) return false;
    stamp_ = stamp;
    const bool attached = model_ && read_attached(file_).value_or(false);
    if (waiting_for_replug_) {
        if (attached) return false;
        waiting_for_replug_ = false;
    }
    if (attached == (device_ != nullptr)) return false;
    if (attached) {
        model_->clear_pending();
        device_ = std::make_shared<plugged_device>(scanner_device(model_));
    } else {
        device_->present = false;
        device_.reset();
    }
    return true;
}

} // namespace tavrin::virt
