#pragma once
// A card device layer over folders and image files: each "mount" maps a
// folder to an image file (or a device name) standing for its partition, the
// image's inode standing for the partition's device number. Opening the
// partition opens the image; formatting runs the real formatter on it;
// unmounting and mounting are only recorded.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/cardDevice.h"

class FakeCardDevice : public plat::ICardDevice {
public:
    struct Card {
        std::string mountPoint;
        std::string image;
        bool removable = true;
        bool partition = true;
        bool spaceReadable = true;  // false: a reader without a medium
    };

    FakeCardDevice() = default;
    // One card reader mounted at mountPoint.
    FakeCardDevice(std::string mountPoint, bool removable, bool spaceReadable) {
        cards.push_back({std::move(mountPoint), "/dev/mmcblk0p1", removable, true, spaceReadable});
    }

    std::vector<Card> cards;
    std::vector<std::string> calls;
    int unmountResult = 0;
    int mountResult = 0;
    int forcedRunResult = 1000;    // 1000: run the formatter for real
    int restoreResult = 0;         // not 0: opening the partition is refused, as by the desktop's policy
    bool restoreReadOnly = false;  // the partition opens, but every write to it fails
    std::string restoreOpens;      // opened in the partition's place (another card put in meanwhile)
    std::function<void()> onRun;   // called before the card is opened or formatted (may block or throw)
    std::string remountAt;         // where Mount puts the card; empty: where it was
    unsigned clusterBytes = 0;     // what the mounted card reports; 0: what its image's boot sector says

    bool FindMount(const std::string& folder, plat::MountEntry* out) override {
        for (const Card& c : cards)
            if (folder == c.mountPoint || folder.rfind(c.mountPoint + "/", 0) == 0) {
                struct stat st {};
                const dev_t number = stat(c.image.c_str(), &st) == 0 ? static_cast<dev_t>(st.st_ino) : 0;
                *out = plat::MountEntry{c.mountPoint, c.image, "vfat", number};
                return true;
            }
        return false;
    }
    const Card* Find(const std::string& source) const {
        for (const Card& c : cards)
            if (c.image == source) return &c;
        return nullptr;
    }
    bool IsRemovable(const std::string& source) override {
        const Card* c = Find(source);
        return c && c->removable;
    }
    bool IsRemovablePartition(const std::string& source) override {
        const Card* c = Find(source);
        return c && c->removable && c->partition;
    }
    bool DeviceSize(const std::string& source, uint64_t* bytes, unsigned* sectorSize) override {
        struct stat st;
        if (!Find(source) || stat(source.c_str(), &st) != 0) return false;
        *bytes = static_cast<uint64_t>(st.st_size);
        *sectorSize = 512;
        return true;
    }
    bool FreeSpace(const std::string& folder, uint64_t* bytes) override {
        plat::MountEntry mount;
        if (FindMount(folder, &mount) && !Find(mount.source)->spaceReadable) return false;
        struct statvfs st;
        if (statvfs(folder.c_str(), &st) != 0) return false;
        *bytes = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
        return true;
    }
    bool ClusterBytes(const std::string&, unsigned* bytes) override {
        // The card is the one opened or formatted last, else the first.
        const std::string& image = m_lastImage.empty() && !cards.empty() ? cards.front().image : m_lastImage;
        *bytes = clusterBytes ? clusterBytes : BootSectorClusterBytes(image);
        return *bytes != 0;
    }
    // Bytes per sector times sectors per cluster, from an image's boot sector.
    static unsigned BootSectorClusterBytes(const std::string& image) {
        unsigned char boot[14] = {};
        const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
        const bool read = fd >= 0 && ::pread(fd, boot, sizeof boot, 0) == static_cast<ssize_t>(sizeof boot);
        if (fd >= 0) ::close(fd);
        return read ? (boot[11] | boot[12] << 8) * unsigned{boot[13]} : 0;
    }
    int OpenForRestore(const plat::MountEntry& m, int* fd, std::string* error) override {
        calls.push_back("open " + m.source);
        *error = "stand-in refusal";
        if (onRun) onRun();
        if (restoreResult != 0) return -1;
        m_lastImage = m.source;
        const std::string& opened = restoreOpens.empty() ? m.source : restoreOpens;
        *fd = ::open(opened.c_str(), (restoreReadOnly ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
        return *fd >= 0 ? 0 : -1;
    }
    // An image file answers as the partition its inode stands for.
    bool OpenedDevice(int fd, dev_t* device, uint64_t* bytes) override {
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
        *device = static_cast<dev_t>(st.st_ino);
        *bytes = static_cast<uint64_t>(st.st_size);
        return true;
    }
    int Unmount(const plat::MountEntry& m, std::string* error) override {
        calls.push_back("unmount " + m.mountPoint);
        *error = "stand-in unmount";
        return unmountResult;
    }
    int Mount(const plat::MountEntry& m, std::string* mountedAt, std::string* error) override {
        calls.push_back("mount " + m.source + " " + m.mountPoint);
        *mountedAt = remountAt.empty() ? m.mountPoint : remountAt;
        *error = "stand-in mount";
        return mountResult;
    }
    int FormatFat32(const std::string& source, const plat::Fat32Format& format, int timeoutMs,
                    std::string* error) override {
        const std::vector<std::string> argv = plat::MkfsFatCommand(source, format);
        std::string line = "run";
        for (const std::string& a : argv) line += " " + a;
        calls.push_back(line);
        *error = "stand-in formatter";
        m_lastImage = source;
        if (onRun) onRun();
        if (forcedRunResult != 1000) return forcedRunResult;
        return plat::RunProcess(argv, timeoutMs);
    }

private:
    std::string m_lastImage;
};
