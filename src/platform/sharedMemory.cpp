#include "platform/sharedMemory.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cerrno>
#include <cstring>

namespace plat {

std::unique_ptr<SharedMemory> SharedMemory::Create(size_t bytes, std::string* why) {
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) {
        *why = std::string("no shared memory segment: ") + std::strerror(errno);
        return nullptr;
    }
    void* data = shmat(id, nullptr, 0);
    // Removed at once, the segment goes with the last process that detaches
    // it, however this one ends.
    shmctl(id, IPC_RMID, nullptr);
    if (data == reinterpret_cast<void*>(-1)) {
        *why = std::string("the shared memory segment cannot be mapped: ") + std::strerror(errno);
        return nullptr;
    }
    return std::unique_ptr<SharedMemory>(new SharedMemory(id, static_cast<unsigned char*>(data)));
}

SharedMemory::~SharedMemory() { shmdt(m_data); }

}  // namespace plat
