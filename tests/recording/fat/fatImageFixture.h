#pragma once
// Test helpers for the log image: a temporary card folder holding
// LOG/log_system_file.bin, byte helpers, the independent FAT tools
// (dosfstools, mtools), and whole-file reads and writes through our module.
#include <cstdint>
#include <string>
#include <vector>

#include "recording/fat/fatFile.h"
#include "testSupport.h"

namespace fatfix {

constexpr uint64_t kCardImageBytes = 309657600;  // the image a card initialisation makes
constexpr uint64_t kPartitionOffset = 63 * 512;

class CardDir {
public:
    // imageBytes > 0 creates a sparse image of that size.
    explicit CardDir(uint64_t imageBytes = 0);

    const std::string& Root() const { return root_; }
    std::wstring WideRoot() const;
    const std::string& Image() const { return image_; }
    std::string Path(const std::string& relative) const { return root_ + "/" + relative; }
    void CreateImage(uint64_t bytes) const;

private:
    TempFolder folder_{"travisk-fat-"};
    std::string root_;
    std::string image_;
};

// Runs a shell command with the system tools' folders on PATH and mtools'
// geometry checks off; the exit status (-1 when it could not run).
int Shell(const std::string& command);
std::string Quote(const std::string& text);
bool HaveTool(const char* name);

std::vector<uint8_t> ReadBytes(const std::string& path, size_t limit = SIZE_MAX);
// Copies `source` from byte `offset` on into `target`, keeping holes (fast for
// large sparse images).
void CopySparse(const std::string& source, uint64_t offset, const std::string& target);
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
void PatchBytes(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> Pattern(size_t size, uint32_t seed);
uint64_t FileSize(const std::string& path);

// Writes a partition table entry (type 0x06) for a volume at sector 63.
void WritePartitionTable(const std::string& image, uint32_t volumeSectors);

// Whole files and listings through our module.
FatResult WriteFatFile(const std::wstring& path, const std::vector<uint8_t>& bytes, unsigned chunk = 7000);
FatResult ReadFatFile(const std::wstring& path, std::vector<uint8_t>* bytes, unsigned chunk = 5000);
FatResult ListDir(const std::wstring& path, const std::wstring& pattern, std::vector<_KOV_SFatFileInfo>* entries);
std::wstring Name(const _KOV_SFatFileInfo& info);

}  // namespace fatfix
