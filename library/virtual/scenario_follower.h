// A device source that follows a scenario file: the virtual bus shows the
// file's scanner while the file's "attached" member is true.
#pragma once

#include "virtual/virtual_bus.h"

#include <filesystem>
#include <memory>

namespace tavrin::virt {

// "attached" is read again at every enumeration and polled by change
// watches, and each command sent to the scanner (an OUT transfer) looks
// whether the file changed, so that setting it false unplugs the scanner
// before its next command; the reads of an answer look at nothing. After an unplug
// fault the scanner stays away until "attached" is seen false and then true
// again. Plugging in again is a power-up: nothing is left pending.
class scenario_follower final : public device_source {
public:
    // `model` is null when the scenario could not be read: no scanner then.
    scenario_follower(std::filesystem::path file, std::shared_ptr<scanner_model> model);

    bool refresh() override;
    void add_devices(usb::interface_class cls, std::vector<std::shared_ptr<plugged_device>>& out) const override;
    bool before_transfer(const plugged_device& dev) override;
    void unplugged(const plugged_device& dev) override;
    std::optional<std::chrono::milliseconds> poll_interval() const override;

private:
    // The file's size, times and inode, so that a file rewritten or
    // replaced shows.
    struct file_stamp {
        long long size = -1, mtime_ns = 0, ctime_ns = 0, inode = 0;
        friend bool operator==(const file_stamp&, const file_stamp&) = default;
    };
    // Reads "attached" again and plugs or unplugs to match; true when it
    // did. `only_if_changed` skips the reading while the stamp is as last
    // read.
    bool follow(bool only_if_changed);

    const std::filesystem::path file_;
    const std::shared_ptr<scanner_model> model_;
    std::shared_ptr<plugged_device> device_; // null while unplugged
    bool waiting_for_replug_ = false;        // unplugged by a fault
    file_stamp stamp_;
};

} // namespace tavrin::virt
