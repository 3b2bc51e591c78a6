#pragma once
// Pixel memory the X server can read straight from: a System V shared memory
// segment. The window's composed picture lives in one, so its changed parts
// go onto the screen without a copy on our side (see WindowBlit).

#include <cstddef>
#include <memory>
#include <string>

namespace plat {

class SharedMemory {
public:
    // Zero-filled; null, with *why, when the system gives no segment of that
    // size (its limits): the caller then uses ordinary memory.
    static std::unique_ptr<SharedMemory> Create(size_t bytes, std::string* why);
    ~SharedMemory();
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    unsigned char* Data() const { return m_data; }
    // The segment's identifier, which another process attaches it by.
    int Id() const { return m_id; }

private:
    SharedMemory(int id, unsigned char* data) : m_id(id), m_data(data) {}
    int m_id;
    unsigned char* m_data;
};

}  // namespace plat
