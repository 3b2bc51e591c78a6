// The history logs: found in the card's log image or a backup folder's LOG
// folder, measured, and made into the calendar's log items.
#include "recording/qsfatDataread.h"

#include <algorithm>
#include <climits>
#include <cwchar>

#include "platform/codePage.h"
#include "platform/fileSystem.h"
#include "recording/fat/fatFile.h"
#include "recording/fat/logImage.h"
#include "runtime/diagLog.h"
#include "runtime/fileEntry.h"

namespace {

const wchar_t kImageLogFolder[] = L"0:\\DATA";
const wchar_t kImageFileName[] = L"log_system_file.bin";

}  // namespace

bool IsCardRoot(const std::wstring& root) {
    WIN32_FIND_DATAW found;
    const std::wstring imagePath = root + L"/LOG/" + kImageFileName;
    return imagePath.size() < static_cast<size_t>(MAX_PATH) && plat::StatPath(imagePath.c_str(), &found) &&
           !(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

int KOV_CQsfatDataread::ScanLog(const std::wstring& root) {
    m_logGroups.clear();
    // A card keeps its logs in the log image; a backup folder keeps plain logs
    // in LOG. The image's presence tells the two apart, so a card copied whole
    // to a disk still shows its logs. The look goes to the file system
    // itself: the drop root's LOG folder is the list of dropped logs, which
    // must never pass for an image.
    if (!IsCardRoot(root)) {
        return ListFolder(root + L"/LOG", L"*.log", [this](const std::wstring& path, const _KOV_SFindEntry& e) {
            _KOV_SRecFile file;
            const int number = ParseMovieName(PathTail(path.c_str()), &file.startTime);
            if (number < 0) return AddProgress(0);
            file.path = path;
            file.number = number;
            file.kind = REC_KIND_LOG;
            GetEntryWriteTime(&e, &file.writeTime);
            AddToGroup(m_logGroups, file, file.startTime);
            return AddProgress(0);
        });
    }
    // A damaged image hides every log it holds: the user hears of it as of a
    // file left out, by the name the card spells. The scan goes on either way.
    std::wstring image = root + L"/LOG/" + kImageFileName;
    std::string imageBytes;
    std::wstring spelled;
    if (plat::ToSystemPath(image, &imageBytes) && plat::Utf8ToWide(plat::ResolvePathCase(imageBytes), spelled))
        image = spelled;
    if (MountLogImage(root.c_str()) < 0) {
        LeaveOut(image, REC_LEFT_OUT_LOG_IMAGE, "the log image cannot be mounted; no history logs are shown");
        return 1;
    }
    _KOV_SFatDir dir{};
    _KOV_SFatFileInfo info{};
    int result = 1;
    FatResult r = FatFindFirst(&dir, &info, kImageLogFolder, L"*.*");
    if (r == FAT_ERR_NO_PATH) LOG_WARN("cardScan", "the log image has no DATA folder: no history logs");
    else if (r != FAT_OK)
        LeaveOut(image, REC_LEFT_OUT_LOG_IMAGE,
                 "the log image's DATA folder cannot be listed (FAT result " + std::to_string(static_cast<int>(r)) +
                     "); no history logs are shown");
    for (; r == FAT_OK && info.name[0]; r = FatFindNext(&dir, &info)) {
        if (info.attributes & FAT_ATTR_DIRECTORY) continue;
        _KOV_SRecFile file;
        const int number = ParseImageLogName(info.name, &file.startTime);
        if (number >= 0) {
            file.path = std::wstring(kImageLogFolder) + L"\\" + info.name;
            file.number = number;
            file.kind = REC_KIND_LOG;
            FatDateTimeToDateTime(info.writeDate, info.writeTime, &file.writeTime);
            AddToGroup(m_logGroups, file, file.startTime);
        }
        if (!AddProgress(0)) {
            result = 0;
            break;
        }
    }
    FatCloseDir(&dir);
    return result;
}

int KOV_CQsfatDataread::BuildLogDays(_KOV_SRecCalendar* calendar) {
    if (!MeasureGroups(m_logGroups, 1, GroupFiles::Logs)) return 0;

    for (const auto& g : m_logGroups) {
        _KOV_SRecDayItem item;
        item.category = REC_LIST_LOG;
        item.kind = REC_KIND_LOG;
        int64_t totalMs = 0, size = 0;
        for (const auto& f : g.files) {
            item.files.push_back(_KOV_SRecPathItem{f.path, f.duration, 0, 1});
            totalMs += f.duration;
            if (IsLogImagePath(f.path.c_str()) == 0) {
                _KOV_SFatFileInfo info{};
                if (FatStat(f.path.c_str(), &info) == FAT_OK) size += info.size;
            } else {
                size += static_cast<int64_t>(GetFileSizeBytes(f.path.c_str()));
            }
            if (!AddProgress(1)) return 0;
        }
        item.duration = static_cast<int>(totalMs / 1000);
        item.size = static_cast<int>(std::min<int64_t>(size, INT_MAX));
        item.startSecond = g.dateTime.hour * 3600 + g.dateTime.minute * 60 + g.dateTime.second;
        item.endSecond = item.startSecond + item.duration;
        MonthOf(calendar, g.dateTime.year, g.dateTime.month)
            ->days[g.dateTime.day - 1]
            .lists[REC_LIST_LOG]
            .push_back(std::move(item));
    }
    return 1;
}

bool KOV_CQsfatDataread::MakeDestPath(const _KOV_SRecDayItem& item, const std::wstring& source,
                                      const std::wstring& destRoot, std::wstring* out) {
    out->clear();
    if (item.category != REC_LIST_LOG) return true;
    std::wstring name;
    if (IsLogImagePath(source.c_str()) == 0) {
        const size_t dot = source.rfind(L'.');
        const int counter = dot == std::wstring::npos ? 0 : DecodeBase42(source.c_str() + dot + 1);
        const _KOV_SDateTime t = DayItemStartToDateTime(item);
        wchar_t buffer[64];
        std::swprintf(buffer, 64, L"%04d%02d%02d%02d%02d%02d_%04d.LOG", t.year, t.month, t.day, t.hour, t.minute,
                      t.second, counter);
        name = buffer;
    } else {
        name = PathTail(source.c_str());
    }
    *out = destRoot + L"/LOG/" + name;
    return out->size() < static_cast<size_t>(REC_PATH_MAX);
}
