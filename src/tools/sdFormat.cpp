#include "tools/sdFormat.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/fileSystem.h"

uint64_t CSdFormat::MinimumBytes(unsigned sectorSize) {
  if (sectorSize < 512 || sectorSize > CLUSTER_BYTES) sectorSize = 512;
  const uint64_t perCluster = CLUSTER_BYTES / sectorSize;
  const uint64_t clusters = 65525;  // fewer is not FAT32
  const uint64_t reserved = 32;
  const uint64_t fatSectors = ((clusters + 2) * 4 + sectorSize - 1) / sectorSize;
  // Room for the formatter aligning the data area to a cluster and rounding
  // the FAT size.
  return (reserved + 2 * fatSectors + 2 * perCluster + clusters * perCluster) * sectorSize;
}

int CSdFormat::Format(const wchar_t* root) {
  std::string folder;
  if (!root || !*root || !plat::ToSystemPath(root, &folder)) return -1;
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::canonical(folder, ec);
  if (ec) return -1;

  plat::MountEntry mount;
  if (!m_device.FindMount(canonical.string(), &mount) || mount.mountPoint != canonical.string()) return -1;
  uint64_t freeBytes = 0, size = 0;
  unsigned sectorSize = 512;
  if (!m_device.IsRemovablePartition(mount.source) || !m_device.FreeSpace(mount.mountPoint, &freeBytes) ||
      !m_device.DeviceSize(mount.source, &size, &sectorSize))
    return -1;
  if (sectorSize < 512 || sectorSize > CLUSTER_BYTES || size < MinimumBytes(sectorSize)) return -1;

  if (m_device.Unmount(mount) != 0) return -1;
  const std::string perCluster = std::to_string(CLUSTER_BYTES / sectorSize);
  int exitCode =
      m_device.Run({"mkfs.fat", "-F", "32", "-s", perCluster, "-n", "RURAZEDE1", mount.source}, FORMAT_TIMEOUT_MS);
  // The card goes back where it was whatever the formatter did.
  int remounted = m_device.Mount(mount);
  if (exitCode < 0) return -1;
  if (exitCode > 0) return -exitCode;
  return remounted == 0 ? 0 : -1;
}
