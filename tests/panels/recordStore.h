#pragma once
// Playlists in the process's record store for the record panels' tests.
#include "recording/panelRecInfoData.h"

#include <functional>
#include <vector>

namespace paneltest {

struct FileSpec {
    int durationMs;
    int items;  // evenly spread over the duration
};

// The record of playlist item `sequence` (any fields the test wants).
using RecordMaker = std::function<_KOV_SRecInfo(int sequence)>;

inline _KOV_SRecInfo GRecord(int gx, int gy, int gz) {
    _KOV_SRecInfo r;
    r.gx = static_cast<int16_t>(gx);
    r.gy = static_cast<int16_t>(gy);
    r.gz = static_cast<int16_t>(gz);
    return r;
}

// Starts a new playlist with committed lists for the files; returns the
// playlist time of every item, in order.
inline std::vector<int> MakePlaylist(const std::vector<FileSpec>& files, const RecordMaker& make) {
    KOV_CPanelRecInfoData& store = PanelRecInfoData();
    store.ClearAll();
    std::vector<int> times;
    int start = 0;
    int sequence = 0;
    for (size_t f = 0; f < files.size(); ++f) {
        store.BeginFileList(static_cast<int>(f), files[f].durationMs);
        for (int i = 0; i < files[f].items; ++i) {
            const int fileTime = files[f].durationMs * i / files[f].items;
            const _KOV_SRecInfo r = make(sequence++);
            store.AppendRecord(static_cast<int>(f), start + fileTime, fileTime, &r);
            times.push_back(start + fileTime);
        }
        store.CommitFileList();
        start += files[f].durationMs;
    }
    return times;
}

// Makes the record at playlist time t the current one.
inline void SetCurrent(const _KOV_SRecInfo& r, int playlistTime) {
    PanelRecInfoData().SetCurrentRecord(&r, playlistTime, 0);
}

}  // namespace paneltest
