#pragma once
// Handles for objects that other threads answer after a while: a decoder's
// worker, a panel drawing a record. The answer carries the handle, not the
// object's address, and finds the object only while it lives: an id is never
// given twice, so an answer outliving its object finds nothing rather than
// another object made at the same address.
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

template <class T>
class KOV_CHandleRegistry {
public:
    using Handle = std::uintptr_t;
    static constexpr Handle kNone = 0;

    // The object's handle; the registry keeps only a weak reference.
    Handle Add(const std::shared_ptr<T>& object) {
        std::lock_guard lk(m_lock);
        const Handle id = ++m_lastId;
        m_objects.emplace(id, object);
        return id;
    }
    // The object's handle finds nothing from now on.
    void Remove(Handle id) {
        std::lock_guard lk(m_lock);
        m_objects.erase(id);
    }
    // The object, kept alive by the caller for as long as it holds it; null
    // once it was removed or has gone.
    std::shared_ptr<T> Find(Handle id) const {
        std::lock_guard lk(m_lock);
        const auto it = m_objects.find(id);
        return it == m_objects.end() ? nullptr : it->second.lock();
    }

private:
    mutable std::mutex m_lock;  // guards what follows
    Handle m_lastId = kNone;
    std::unordered_map<Handle, std::weak_ptr<T>> m_objects;
};
