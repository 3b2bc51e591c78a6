#pragma once
// Walks whatever volume "0:" holds: lists every folder (to a bounded depth and
// count), stats and reads every file, and optionally makes, writes and removes
// a folder and a file. Used on damaged images and by the fuzz target: every
// step must end with a result code.
#include <cstdint>
#include <string>

#include "recording/fat/fatVolume.h"

namespace fatfix {

struct WalkSummary {
    FatResult mount = FAT_OK;  // the result of finding the volume
    int folders = 0;
    int files = 0;
    uint64_t bytesRead = 0;
};

WalkSummary WalkVolume(bool write);

}  // namespace fatfix
