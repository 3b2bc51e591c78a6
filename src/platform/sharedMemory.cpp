#include "platform/sharedMemory.h"

#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>

#include <cerrno>
#include <cstring>

namespace plat {

namespace {

void* Attach(int id, [[maybe_unused]] size_t bytes) {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer does not see shmat: a segment mapped where the stack
    // of a thread that has ended lay would keep that thread's accesses, and
    // our first write to it would be reported as a race with them. It sees
    // mmap, which clears what it knew of the range: the segment is mapped
    // over a reservation made first.
    void* place = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (place == MAP_FAILED) return reinterpret_cast<void*>(-1);
    void* data = shmat(id, place, SHM_REMAP);
    if (data == reinterpret_cast<void*>(-1)) munmap(place, bytes);
    return data;
#else
    return shmat(id, nullptr, 0);
#endif
}

}  // namespace

std::unique_ptr<SharedMemory> SharedMemory::Create(size_t bytes, std::string* why) {
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) {
        *why = std::string("no shared memory segment: ") + std::strerror(errno);
        return nullptr;
    }
    void* data = Attach(id, bytes);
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
