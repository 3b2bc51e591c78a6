#pragma once
// The card folder of the log image fuzz targets: each input becomes the image
// (sectors past its end read as zeros, up to 64 MiB, so that small inputs can
// describe volumes of every FAT type) and is registered as volume "0:".
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "recording/fat/logImage.h"

namespace fatfuzz {

constexpr off_t kImageBytes = 64 << 20;

struct Card {
    std::string root;
    std::string image;
    Card() {
        // A memory file system when there is one: the image is rewritten for every input.
        const char* tmp = getenv("TMPDIR");
        std::string folder = access("/dev/shm", W_OK) == 0      ? "/dev/shm"
                             : tmp != nullptr && tmp[0] != '\0' ? tmp
                                                                : "/tmp";
        std::string pattern = folder + "/travisk-fatfuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) abort();
        root = pattern;
        mkdir((root + "/LOG").c_str(), 0755);
        image = root + "/LOG/log_system_file.bin";
    }
    ~Card() {
        unlink(image.c_str());
        rmdir((root + "/LOG").c_str());
        rmdir(root.c_str());
    }

    // Writes the input as the image and mounts it; false when it cannot be used.
    bool Load(const uint8_t* data, size_t size) const {
        if (size > static_cast<size_t>(kImageBytes)) return false;
        // Cut to the input and grow again, rather than O_TRUNC: some file systems
        // flush a file that is truncated to nothing and rewritten.
        const int fd = open(image.c_str(), O_WRONLY | O_CREAT, 0644);
        if (fd < 0) return false;
        const bool written = ftruncate(fd, static_cast<off_t>(size)) == 0 &&
                             pwrite(fd, data, size, 0) == static_cast<ssize_t>(size) && ftruncate(fd, kImageBytes) == 0;
        close(fd);
        if (!written) return false;
        const std::wstring wideRoot(root.begin(), root.end());
        return MountLogImage(wideRoot.c_str()) == '0';
    }
};

}  // namespace fatfuzz
