/*
 * Answers card queries from three values fixed at construction, so code that asks about a card can
 * be tested without one. Calls that would change or measure a real device report failure.
 */
#pragma once
// A card device that reports one mount: its mount point, whether its medium
// is removable and whether its free space can be read.

#include <string>
#include <utility>
#include <vector>

#include "platform/cardDevice.h"

class FakeCards : public plat::ICardDevice {
 public:
  FakeCards(std::string mountPoint, bool removable, bool spaceReadable)
      : mountPoint_(std::move(mountPoint)), removable_(removable), spaceReadable_(spaceReadable) {}
  bool FindMount(const std::string& folder, plat::MountEntry* out) override {
    // A folder that does not begin with the mount point is not found, and the output entry stays
    // untouched.
    if (folder.compare(0, mountPoint_.size(), mountPoint_) != 0) return false;
    *out = {mountPoint_, "/dev/mmcblk0p1", "vfat"};
    return true;
  }
  bool IsRemovable(const std::string&) override { return removable_; }
  bool IsRemovablePartition(const std::string&) override { return removable_; }
  bool DeviceSize(const std::string&, uint64_t*, unsigned*) override { return false; }
  bool FreeSpace(const std::string&, uint64_t* bytes) override {
    *bytes = 1024;
    // The byte count is set even when failure is reported, so callers must go by the result.
    return spaceReadable_;
  }
  int Unmount(const plat::MountEntry&) override { return -1; }
  int Mount(const plat::MountEntry&) override { return -1; }
  int Run(const std::vector<std::string>&, int) override { return -1; }

 private:
  std::string mountPoint_;
  bool removable_;
  bool spaceReadable_;
};
