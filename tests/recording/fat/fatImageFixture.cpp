/*
 * These helpers build card folders with an image file, run command line tools on them, and move
 * bytes in and out, either directly in the host file or through the FAT functions. The host side
 * throws when a file can't be created, copied or changed, while the FAT side returns the first
 * failing FatResult so that tests can compare it. Files and directories opened through the FAT
 * functions are closed again on the error paths too.
 */
#include "fatImageFixture.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fatfix {

// root_ is taken from folder_, so folder_ must be declared ahead of it in the class. With a size
// of 0 the LOG folder is made but no image.
CardDir::CardDir(uint64_t imageBytes) : root_(folder_.Path().string()) {
    std::filesystem::create_directory(root_ + "/LOG");
    image_ = root_ + "/LOG/log_system_file.bin";
    if (imageBytes > 0) CreateImage(imageBytes);
}

std::wstring CardDir::WideRoot() const { return std::wstring(root_.begin(), root_.end()); }

void CardDir::CreateImage(uint64_t bytes) const {
    // The file is emptied and then stretched, so it reads as zeros and needs hardly any disk
    // space, however large it is.
    const int fd = open(image_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(bytes)) != 0) throw std::runtime_error("cannot create image");
    close(fd);
}

int Shell(const std::string& command) {
    // Exported, so that every command of the line finds the tools, those in
    // a command substitution too.
    const std::string full = "export PATH=\"$PATH:/usr/sbin:/sbin\" MTOOLS_SKIP_CHECK=1 MTOOLSRC=/dev/null; " + command;
    // Gives the command's exit code, or -1 if it could not be run or was ended by a signal.
    const int status = std::system(full.c_str());
    return status == -1 || !WIFEXITED(status) ? -1 : WEXITSTATUS(status);
}

std::string Quote(const std::string& text) {
    std::string quoted = "'";
    // A single quote can't occur inside single quotes, so the text is closed, an escaped quote
    // added and the text reopened: a'b becomes 'a'\''b'.
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

bool HaveTool(const char* name) { return Shell(std::string("command -v ") + name + " >/dev/null 2>&1") == 0; }

std::vector<uint8_t> ReadBytes(const std::string& path, size_t limit) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes;
    char block[65536];
    // The last block is usually short and sets the stream's fail state, so the loop goes by the
    // number of bytes and not by the stream. A file that can't be opened gives an empty result.
    while (bytes.size() < limit && in.read(block, sizeof block).gcount() > 0) {
        const size_t n = std::min<size_t>(static_cast<size_t>(in.gcount()), limit - bytes.size());
        bytes.insert(bytes.end(), block, block + n);
    }
    return bytes;
}

void CopySparse(const std::string& source, uint64_t offset, const std::string& target) {
    const int in = open(source.c_str(), O_RDONLY);
    const int out = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) throw std::runtime_error("cannot copy " + source);
    const off_t end = lseek(in, 0, SEEK_END);
    std::vector<char> block(1 << 20);
    off_t at = static_cast<off_t>(offset);
    while (at < end) {
        // Jumps to the next stored data at or after this position, so holes are neither read nor
        // written.
        off_t data = lseek(in, at, SEEK_DATA);
        if (data < 0) break;  // only a hole remains
        off_t hole = lseek(in, data, SEEK_HOLE);
        if (hole < 0) hole = end;
        for (off_t p = data; p < hole;) {
            const ssize_t n = pread(in, block.data(), std::min<off_t>(hole - p, static_cast<off_t>(block.size())), p);
            // Positions are shifted by offset: the byte at offset in the source becomes byte 0 of
            // the target.
            if (n <= 0 || pwrite(out, block.data(), static_cast<size_t>(n), p - static_cast<off_t>(offset)) != n) {
                throw std::runtime_error("copy failed");
            }
            p += n;
        }
        at = hole;
    }
    // A hole at the end was not written, so the length has to be set here, or the copy would be
    // too short.
    if (ftruncate(out, end - static_cast<off_t>(offset)) != 0) throw std::runtime_error("truncate failed");
    close(in);
    close(out);
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

void PatchBytes(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes) {
    // Opened without truncation, so the bytes around the patch stay as they are. A short write
    // counts as a failure.
    const int fd = open(path.c_str(), O_WRONLY);
    const bool ok = fd >= 0 && pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) ==
                                   static_cast<ssize_t>(bytes.size());
    if (fd >= 0) close(fd);
    if (!ok) throw std::runtime_error("cannot patch " + path);
}

std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    // The same size and seed give the same bytes, so tests can rebuild the expected data instead
    // of keeping it. The top byte is used because the low bits of such a generator repeat quickly.
    uint32_t state = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(state >> 24);
    }
    return bytes;
}

uint64_t FileSize(const std::string& path) { return std::filesystem::file_size(path); }

void WritePartitionTable(const std::string& image, uint32_t volumeSectors) {
    // Fills the first entry of the table: the type at byte 4, the start sector 63 at byte 8 and
    // the sector count at byte 12, lowest byte first. A count of 0x12345 is stored as 45 23 01 00.
    // The two bytes at 510 mark the sector as valid.
    std::vector<uint8_t> entry(16, 0);
    entry[4] = 0x06;
    entry[8] = 63;
    for (int i = 0; i < 4; ++i) entry[12 + i] = static_cast<uint8_t>(volumeSectors >> (8 * i));
    PatchBytes(image, 446, entry);
    PatchBytes(image, 510, {0x55, 0xAA});
}

FatResult WriteFatFile(const std::wstring& path, const std::vector<uint8_t>& bytes, unsigned chunk) {
    _KOV_SFatFile file;
    // An existing file is replaced. With no bytes the loop is skipped and an empty file remains.
    FatResult result = FatOpen(&file, path.c_str(), FAT_MODE_WRITE | FAT_MODE_CREATE_ALWAYS);
    if (result != FAT_OK) return result;
    for (size_t done = 0; done < bytes.size() && result == FAT_OK;) {
        unsigned n = static_cast<unsigned>(std::min<size_t>(chunk, bytes.size() - done));
        unsigned written = 0;
        result = FatWrite(&file, bytes.data() + done, n, &written);
        // A full volume shows up as a successful write with too few bytes, so it is turned into an
        // error here.
        if (result == FAT_OK && written != n) result = FAT_ERR_DENIED;  // the volume is full
        done += written;
    }
    const FatResult closed = FatClose(&file);
    return result != FAT_OK ? result : closed;
}

FatResult ReadFatFile(const std::wstring& path, std::vector<uint8_t>* bytes, unsigned chunk) {
    bytes->clear();
    _KOV_SFatFile file;
    FatResult result = FatOpen(&file, path.c_str(), FAT_MODE_READ);
    if (result != FAT_OK) return result;
    std::vector<uint8_t> block(chunk);
    for (;;) {
        unsigned read = 0;
        result = FatRead(&file, block.data(), chunk, &read);
        bytes->insert(bytes->end(), block.begin(), block.begin() + read);
        // A short block means the end. If the size is a multiple of chunk, one more read returns 0
        // bytes and ends the loop. Bytes from a failed read are kept.
        if (result != FAT_OK || read < chunk) break;
    }
    const FatResult closed = FatClose(&file);
    return result != FAT_OK ? result : closed;
}

FatResult ListDir(const std::wstring& path, const std::wstring& pattern, std::vector<_KOV_SFatFileInfo>* entries) {
    entries->clear();
    _KOV_SFatDir dir{};
    _KOV_SFatFileInfo info{};
    FatResult result = FatFindFirst(&dir, &info, path.c_str(), pattern.c_str());
    while (result == FAT_OK && info.name[0] != L'\0') {
        entries->push_back(info);
        result = FatFindNext(&dir, &info);
    }
    // The directory starts zeroed, so a search that could not open it leaves no volume and there
    // is nothing to close. An earlier error is kept over that of the close.
    if (dir.volume != nullptr) {
        const FatResult closed = FatCloseDir(&dir);
        if (result == FAT_OK) result = closed;
    }
    return result;
}

std::wstring Name(const _KOV_SFatFileInfo& info) { return info.name; }

}  // namespace fatfix
