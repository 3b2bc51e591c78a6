/*
 * Runs the folder chooser with a rule that decides which folders may be accepted, converting
 * between the program's wide paths and the chooser's UTF-8 ones. The rule asks the card device
 * whether a folder is on a removable drive and whether its free space can be read.
 */
#include "runtime/browseFolder.h"

#include <cwchar>
#include <string>

#include "platform/codePage.h"
#include "platform/folderChooser.h"
#include "runtime/fileEntry.h"

namespace {

bool SpaceReadable(const wchar_t* drive, plat::ICardDevice& device) {
    // Only success counts, not the amount: a full card is still readable, while a path that cannot
    // be converted is not.
    std::string path;
    uint64_t bytes;
    return plat::ToSystemPath(drive, &path) && device.FreeSpace(path, &bytes);
}

}  // namespace

int BrowseCallbackAnyFolder(const wchar_t* folder, plat::ICardDevice& device) {
    return IsRemovableDrive(folder, device) && !SpaceReadable(folder, device) ? 0 : 1;
}

int BrowseCallbackRemovable(const wchar_t* folder, plat::ICardDevice& device) {
    return IsRemovableDrive(folder, device) && SpaceReadable(folder, device) ? 1 : 0;
}

int BrowseFolder(wchar_t* path, void* owner, const wchar_t* title, int removableOnly, plat::ICardDevice& device) {
    std::string initial;
    // If a test fails, initial stays empty and the chooser gets no starting folder.
    if (path != nullptr && path[0] != L'\0' && IsDirectory(path) && (!removableOnly || IsRemovableDrive(path, device)))
        plat::ToSystemPath(path, &initial);
    std::string titleText;
    plat::WideToUtf8(title ? title : L"", titleText, plat::Invalid::Replace);
    auto rule = [removableOnly, &device](const std::string& folder) {
        std::wstring wide;
        if (!plat::Utf8ToWide(folder, wide)) return false;  // a name the program cannot hold
        return (removableOnly ? BrowseCallbackRemovable(wide.c_str(), device)
                              : BrowseCallbackAnyFolder(wide.c_str(), device)) == 1;
    };
    std::string chosen;
    if (!plat::ChooseFolder(owner, titleText, initial, rule, &chosen)) return 0;
    std::wstring wide;
    // The size test leaves room for the terminator, which the copy below includes. Every failure
    // returns before path is touched.
    if (path == nullptr || !plat::Utf8ToWide(chosen, wide) || wide.size() >= MAX_PATH) return 0;
    std::wmemcpy(path, wide.c_str(), wide.size() + 1);
    return 1;
}
