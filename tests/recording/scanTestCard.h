#pragma once
// Helpers of the card-scan tests: small card folders with files at given
// local times, log images, data frames, scripted movies and a text dump of a
// calendar.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fixtures/historyLogFixture.h"
#include "testSupport.h"
#include "recording/fat/fatFile.h"
#include "recording/fat/logImage.h"
#include "recording/qsfatDataread.h"
#include "scriptedDecoder.h"

namespace scantest {

namespace fs = std::filesystem;

inline std::string Narrow(const std::wstring& s) { return std::string(s.begin(), s.end()); }

// Sets a file's last write to the local time "YYYYMMDDhhmmss".
inline void PutFileTime(const fs::path& path, const std::string& stamp) {
    std::tm t{};
    std::sscanf(stamp.c_str(), "%4d%2d%2d%2d%2d%2d", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min,
                &t.tm_sec);
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    t.tm_isdst = -1;
    const time_t when = mktime(&t);
    const timespec times[2] = {{when, 0}, {when, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// A file's last write in seconds since the epoch, or -1.
inline int64_t WriteTime(const fs::path& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mtim.tv_sec : -1;
}

// Writes a file of `bytes` bytes whose last write is the local time "YYYYMMDDhhmmss".
inline void PutFile(const fs::path& path, const std::string& stamp, size_t bytes = 2048, char fill = 'm') {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(bytes, fill);
    PutFileTime(path, stamp);
}

// A log image at root/LOG with the given files in DATA, left mounted.
inline void MakeImage(const fs::path& root, const std::vector<std::pair<std::wstring, std::string>>& files) {
    fs::create_directories(root / "LOG");
    const fs::path image = root / "LOG/log_system_file.bin";
    std::ofstream(image, std::ios::binary).put('\0');
    fs::resize_file(image, 309657600);
    ASSERT_GE(MountLogImage(Wide(root.string()).c_str()), 0);
    ASSERT_EQ(FormatLogImage(), 1);
    ASSERT_EQ(FatMakeDir(L"0:\\DATA"), FAT_OK);
    for (const auto& [name, bytes] : files) {
        _KOV_SFatFile file{};
        ASSERT_EQ(FatOpen(&file, (L"0:\\DATA\\" + name).c_str(), FAT_MODE_WRITE | FAT_MODE_CREATE_ALWAYS), FAT_OK);
        unsigned written = 0;
        ASSERT_EQ(FatWrite(&file, bytes.data(), static_cast<unsigned>(bytes.size()), &written), FAT_OK);
        ASSERT_EQ(FatClose(&file), FAT_OK);
    }
}

// One data frame with a recorder time and a file name.
inline std::string DataFrame(const std::string& rtc, const std::string& fname) {
    return Frame("$ZARIRU,GPSTM:" + rtc + ",RTCTM:" + rtc +
                 ",LAT:35.600000,LON:139.700000,SPD:1000,COG:9000000,ALT:12000,ENBIT:103,GX:10,GY:-20,GZ:1000,"
                 "DEVID:TESTDEV0000001,FNAME:" +
                 fname + ",PICNUM:0");
}

// A movie of `seconds` with one frame per second from the recorder time
// `rtc`, each naming `fname`.
inline MovieScript Movie(int seconds, const std::string& rtc, const std::string& fname) {
    MovieScript s;
    s.durationMs = seconds * 1000;
    for (int i = 0; i < seconds; ++i) {
        std::tm t{};
        std::sscanf(rtc.c_str(), "%4d%2d%2d%2d%2d%2d", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min,
                    &t.tm_sec);
        t.tm_year -= 1900;
        t.tm_mon -= 1;
        const time_t when = timegm(&t) + i;
        gmtime_r(&when, &t);
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                      t.tm_hour, t.tm_min, t.tm_sec);
        s.packets.push_back(DataPacket{i * 1000, DataFrame(stamp, fname)});
    }
    return s;
}

// Movies by file name (the text after the last separator).
struct MovieTable {
    std::map<std::string, MovieScript> movies;
    std::shared_ptr<DecoderStats> stats = std::make_shared<DecoderStats>();

    DecoderFactory Factory() const {
        auto table = movies;
        return ScriptedFactory(
            [table](const std::string& path, MovieScript* out) {
                const auto it = table.find(path.substr(path.find_last_of('/') + 1));
                if (it == table.end()) return false;
                *out = it->second;
                return true;
            },
            stats);
    }
};

inline std::string Tail(const std::wstring& path) { return Narrow(PathTail(path.c_str())); }

// The calendar as text: months, used days (or every day holding items when
// the calendar is not finished), items and their files.
inline std::string Dump(const _KOV_SRecCalendar& calendar) {
    std::string out;
    char line[512];
    for (const auto& month : calendar.months) {
        std::snprintf(line, sizeof line, "%04d-%02d\n", month->year, month->month);
        out += line;
        for (int d = 0; d < 31; ++d) {
            const _KOV_SRecDay& day = month->days[d];
            if (day.Empty()) continue;
            for (int k = 0; k < REC_LIST_COUNT; ++k) {
                for (const auto& item : day.lists[k]) {
                    std::snprintf(line, sizeof line, " %02d L%d #%d lane %d kind %d park %d %d-%d dur %d\n", d + 1, k,
                                  item.flatIndex, item.lane, item.kind, item.parking, item.startSecond, item.endSecond,
                                  item.duration);
                    out += line;
                    for (const auto& f : item.files) {
                        std::snprintf(line, sizeof line, "    %s %d +%d%s\n", Tail(f.path).c_str(), f.duration,
                                      f.startOffset, f.selected ? "" : " attached");
                        out += line;
                    }
                }
            }
        }
    }
    return out;
}

}  // namespace scantest
