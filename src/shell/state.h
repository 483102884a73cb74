// Managed state: one shared value per type, put in before or during setup and
// reachable from every thread for the rest of the process. The container is
// thread-safe; the values guard themselves (each carries its own mutex).
#pragma once

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace velna::shell {

class ManagedState {
public:
    // Adds a value; returns false (and keeps the first) when a value of that
    // type is already managed.
    template <class T>
    bool manage(std::shared_ptr<T> value) {
        std::lock_guard lock(mutex_);
        return values_.emplace(std::type_index(typeid(T)), std::move(value)).second;
    }

    // The managed value of type T, or null when there is none.
    template <class T>
    std::shared_ptr<T> get() const {
        std::lock_guard lock(mutex_);
        auto it = values_.find(std::type_index(typeid(T)));
        if (it == values_.end()) return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace velna::shell
