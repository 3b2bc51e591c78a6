#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "tools/configCommon.h"

// The pieces of the card-initialise and delete jobs that touch the card. Every
// path is checked to lie under the card root after symbolic links are
// resolved, so a link on the card can never lead a job outside it.

inline constexpr uint64_t LOG_IMAGE_BYTES = 309657600;  // 604,800 sectors of 512 bytes
inline constexpr const char* LOG_IMAGE_FILE = "LOG/log_system_file.bin";

// root joined with a relative path ("/" added unless root ends with one).
// Elements that exist keep the card's own spelling (the recorder writes upper
// case, a copy on a case-sensitive disk keeps it), so a file is read and
// written back under the name found; missing ones are spelled as given.
std::string CardPath(const std::string& root, std::string_view relative);
// path, with its links resolved as far as it exists, lies strictly under root.
bool IsInsideCard(const std::string& root, const std::string& path);

// config, EVSW, EVGS, NORMAL, LOG and pcsw; failures are left to later steps.
void MakeCardFolders(const std::string& root);
// pcsw/setup.exe and pcsw/setup.msi from the program's folder, where present.
void CopyInstallerFiles(const std::string& programFolder, const std::string& root);
// Writes the zero-filled log image with progress after every 1 MiB (beside
// the old one, renamed when complete), formats it with our FAT module and
// makes its DATA folder. An image that cannot be formatted is removed again.
// True on success.
bool CreateLogImage(const std::string& root, KOV_FJobProgress progress, void* user);

struct KOV_SDeleteJob {
    std::string root;
    bool logsInImage = false;  // the logs are inside the log image (a real card)
    bool keepSettings = false;
    const std::atomic<int>* cancel = nullptr;
    KOV_FJobProgress progress = nullptr;
    void* user = nullptr;
};

// Deletes the recordings and logs (and, unless kept or cancelled, the settings
// files). Read-only recordings stay. 0 done, 1 something could not be deleted,
// 2 cancelled.
int DeleteRecordings(const KOV_SDeleteJob& job);
