// Fuzz harness for the log image: the input is an image (sectors past its end
// read as zeros, up to 64 MiB, so that small inputs can describe volumes of
// every FAT type); it is mounted as volume "0:" and walked with reads and writes.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "../recording/fat/fatWalk.h"
#include "recording/fat/logImage.h"

namespace {

constexpr off_t kImageBytes = 64 << 20;

struct Card {
  std::string root;
  std::string image;
  Card() {
    // A memory file system when there is one: the image is rewritten for every input.
    const char* tmp = getenv("TMPDIR");
    std::string folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp";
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
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Card card;
  if (size > static_cast<size_t>(kImageBytes)) return 0;
  // Cut to the input and grow again, rather than O_TRUNC: some file systems
  // flush a file that is truncated to nothing and rewritten.
  const int fd = open(card.image.c_str(), O_WRONLY | O_CREAT, 0644);
  if (fd < 0) return 0;
  const bool written = ftruncate(fd, static_cast<off_t>(size)) == 0 &&
                       pwrite(fd, data, size, 0) == static_cast<ssize_t>(size) && ftruncate(fd, kImageBytes) == 0;
  close(fd);
  if (!written) return 0;
  const std::wstring root(card.root.begin(), card.root.end());
  if (MountLogImage(root.c_str()) != '0') return 0;
  fatfix::WalkVolume(true);
  return 0;
}
