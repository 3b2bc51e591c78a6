#pragma once
// The folder chooser: a modal GTK dialog that picks one folder, with a rule
// that keeps its OK button disabled while the selection is unusable.
// User-interface thread only.

#include <functional>
#include <string>

namespace plat {

// Whether OK may be pressed for this folder (a file-system path).
using FolderRule = std::function<bool(const std::string& folder)>;

// Shows the chooser over owner (a GtkWindow*, or null) with initialFolder
// selected when it is not empty. True with the chosen folder; false when
// cancelled or when no display can be opened.
bool ChooseFolder(void* owner, const std::string& title, const std::string& initialFolder, const FolderRule& rule,
                  std::string* chosen);

// What a test does with a chooser while it is shown.
class FolderChooserControl {
public:
    virtual ~FolderChooserControl() = default;
    // Selects folder and waits (2 s at most) until the chooser shows it.
    virtual bool Select(const std::string& folder) = 0;
    // The folder the chooser would return now.
    virtual std::string Selection() = 0;
    virtual bool OkEnabled() = 0;
    virtual void Accept() = 0;
    virtual void Cancel() = 0;
};

// Runs driver on every chooser once it is shown, in place of a user, until
// another driver is set. An empty driver leaves choosers to the user again.
void SetFolderChooserDriver(std::function<void(FolderChooserControl&)> driver);

}  // namespace plat
