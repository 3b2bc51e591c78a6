#pragma once
// Choosing a folder: any folder, or a card drive only.

#include "platform/cardDevice.h"
#include "platform/fileSystem.h"

// Shows the folder chooser with path as the initial selection when it
// exists (and, with removableOnly, is a removable drive). 1 when the user
// chose a folder (path holds it, MAX_PATH characters at most), 0 when the
// chooser was cancelled or the choice does not fit (path unchanged).
int BrowseFolder(wchar_t* path, void* owner, const wchar_t* title, int removableOnly,
                 plat::ICardDevice& device = plat::SystemCardDevice());

// The selection rules: 1 when OK may stay enabled for folder, 0 to disable it.
// Any folder: a removable drive whose free space cannot be read (no medium)
// is refused. Removable only: only a removable drive whose free space can be
// read is allowed.
int BrowseCallbackAnyFolder(const wchar_t* folder, plat::ICardDevice& device = plat::SystemCardDevice());
int BrowseCallbackRemovable(const wchar_t* folder, plat::ICardDevice& device = plat::SystemCardDevice());
