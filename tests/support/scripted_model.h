// A device model for transport and discovery tests: answers are queued by
// the test, every OUT transfer is kept.
#pragma once

#include "virtual/device_model.h"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

namespace tavrin::testing {

class scripted_model final : public virt::device_model {
public:
    using bytes = std::vector<std::uint8_t>;

    void queue(std::uint8_t address, bytes answer) {
        std::lock_guard lock(mutex_);
        pending_[address].push_back(std::move(answer));
    }
    std::vector<bytes> received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }
    std::size_t pending(std::uint8_t address) const {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        auto it = pending_.find(address);
        if (it != pending_.end())
            for (const auto& m : it->second) n += m.size();
        return n;
    }

    void receive(std::uint8_t, std::span<const std::uint8_t> data) override {
        std::lock_guard lock(mutex_);
        received_.emplace_back(data.begin(), data.end());
    }
    std::optional<std::size_t> send(std::uint8_t address, std::span<std::uint8_t> out) override {
        std::lock_guard lock(mutex_);
        auto& q = pending_[address];
        if (q.empty()) return std::nullopt;
        auto& front = q.front();
        std::size_t n = std::min(out.size(), front.size());
        std::copy_n(front.begin(), n, out.begin());
        front.erase(front.begin(), front.begin() + static_cast<std::ptrdiff_t>(n));
        if (front.empty()) q.pop_front();
        return n;
    }
    void clear_pending() override {
        std::lock_guard lock(mutex_);
        pending_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::map<std::uint8_t, std::deque<bytes>> pending_;
    std::vector<bytes> received_;
};

} // namespace tavrin::testing
