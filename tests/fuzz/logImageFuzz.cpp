// Fuzz harness for history logs read through the line layer from inside a log
// image: the input is an image (as for fatImage); every file of its DATA
// folder and its root is read line by line, with seeks from each origin.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fatImageCard.h"
#include "fuzzCheck.h"
#include "recording/fat/fatFile.h"
#include "recording/fat/logImage.h"

namespace {

constexpr int kLineBytes = 200;

void ReadLines(_KOV_SLogFile* file, int limit) {
    char line[kLineBytes];
    for (int i = 0; i < limit && LogFileGets(line, sizeof line, file) != nullptr; ++i) {
        Require(Terminated(line, sizeof line));
    }
}

void ReadLog(const std::wstring& path) {
    _KOV_SLogFile* file = nullptr;
    if (LogFileOpen(&file, path.c_str()) != 0) {
        Require(file == nullptr);
        return;
    }
    ReadLines(file, 64);
    const long size = LogFileSeek(file, 0, SEEK_END) == 0 ? LogFileTell(file) : -1;
    for (const int origin : {SEEK_SET, SEEK_CUR, SEEK_END}) {
        for (const int offset : {0, 1, 511, 513, -1, -600}) {
            const long before = LogFileTell(file);
            if (LogFileSeek(file, offset, origin) != 0) {
                Require(LogFileTell(file) == before);  // a refused seek keeps the position
                continue;
            }
            const long at = LogFileTell(file);
            Require(at >= 0 && (size < 0 || at <= size));
            ReadLines(file, 4);
        }
    }
    char block[700];
    LogFileSeek(file, 0, SEEK_SET);
    while (LogFileRead(block, sizeof block, file) > 0) {}
    LogFileClose(file);
}

void ReadFolder(const std::wstring& folder) {
    std::vector<std::wstring> names;
    _KOV_SFatDir dir{};
    _KOV_SFatFileInfo info{};
    for (FatResult r = FatFindFirst(&dir, &info, folder.c_str(), L"*"); r == FAT_OK && info.name[0] != L'\0';
         r = FatFindNext(&dir, &info)) {
        if (!(info.attributes & FAT_ATTR_DIRECTORY) && names.size() < 16) names.push_back(info.name);
    }
    if (dir.volume != nullptr) FatCloseDir(&dir);
    for (const auto& name : names) ReadLog(folder + L"\\" + name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fatfuzz::Card card;
    if (!card.Load(data, size)) return 0;
    ReadFolder(L"0:\\DATA");
    ReadFolder(L"0:");
    return 0;
}
