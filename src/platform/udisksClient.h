#pragma once
// The desktop's disk service (udisks2) over D-Bus: unmounting, formatting and
// mounting a medium as the desktop user, the way the desktop's own disk tools
// do it. The service's polkit rules decide what the user may do (the desktop's
// authentication agent may ask for a password); nothing here needs root.

#include <string>
#include <vector>

namespace plat {

class UdisksClient {
public:
    // busAddress: where the service listens; empty for the system bus.
    explicit UdisksClient(std::string busAddress = {}) : m_busAddress(std::move(busAddress)) {}

    // Each operation names the medium by its block device (/dev/...) and gives
    // 0 on success, or -1 with *error saying why in the service's own words.
    int Unmount(const std::string& device, std::string* error) const;
    // type is the service's file-system name ("vfat"); mkfsArgs go to the
    // formatter after the service's own. Waits at most timeoutMs.
    int Format(const std::string& device, const std::string& type, const std::string& label,
               const std::vector<std::string>& mkfsArgs, int timeoutMs, std::string* error) const;
    // The unmounted partition opened for writing, as the desktop's disk tools
    // open it to restore an image (OpenForRestore): 0 with *fd, which the
    // caller closes. Refused (-1) when the desktop's policy does not allow it
    // or the service does not offer it.
    int OpenForRestore(const std::string& device, int* fd, std::string* error) const;
    // Has the service probe the device again, after it was written through
    // such a descriptor, so that it mounts the new file system.
    int Rescan(const std::string& device, std::string* error) const;
    // *mountedAt: the folder the service chose.
    int Mount(const std::string& device, std::string* mountedAt, std::string* error) const;

private:
    const std::string m_busAddress;
};

}  // namespace plat
