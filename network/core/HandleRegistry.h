// A table of shared records by handle, for the socket and WebSocket modules.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace tavixnet_internal {

// The lock is held only while the table is read or changed; callers work on the
// shared record they get back, so a removal never frees what another thread uses.
template <typename T>
class HandleRegistry {
public:
    using Ptr = std::shared_ptr<T>;

    void Put(std::uint64_t handle, Ptr entry)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        entries_[handle] = std::move(entry);
    }

    Ptr Find(std::uint64_t handle) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = entries_.find(handle);
        return it == entries_.end() ? Ptr{} : it->second;
    }

    // Removes the handle and returns its record, empty when unknown.
    Ptr Take(std::uint64_t handle)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = entries_.find(handle);
        if (it == entries_.end())
            return {};
        Ptr entry = std::move(it->second);
        entries_.erase(it);
        return entry;
    }

    std::vector<Ptr> All() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<Ptr> all;
        all.reserve(entries_.size());
        for (const auto& [handle, entry] : entries_)
            all.push_back(entry);
        return all;
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::uint64_t, Ptr> entries_;
};

} // namespace tavixnet_internal
