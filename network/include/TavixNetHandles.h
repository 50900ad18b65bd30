// A table of shared records by 64-bit handle: the registry of the library's own
// sockets, WebSocket connections and sessions, and what protocol plug-ins use
// for the handles they give out. Header-only.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

// The lock is held only while the table is read or changed; callers work on the
// shared record they get back, so a removal never frees what another thread uses.
// Handles that Add gives out start at 1 and are never reused (0 is no handle).
template <typename T> class TavixNetHandleRegistry {
public:
    using Ptr = std::shared_ptr<T>;

    // A handle for a record to be Put later (when the record must know it first).
    std::uint64_t NextHandle()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return next_++;
    }

    // Stores the record under a new handle and returns it.
    std::uint64_t Add(Ptr entry)
    {
        const std::uint64_t handle = NextHandle();
        Put(handle, std::move(entry));
        return handle;
    }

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

    // Forgets every record; the records go outside the lock, so their destructors
    // may use the registry.
    void Clear()
    {
        std::unordered_map<std::uint64_t, Ptr> old;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            old.swap(entries_);
        }
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::uint64_t, Ptr> entries_;
    std::uint64_t next_ = 1;
};
