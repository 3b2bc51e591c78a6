#pragma once
// What the tool dialogs share: their form, their own message target (job
// callbacks post to it from their threads), message boxes over the form, the
// link to the window that opened them, the starting folder, the folder
// chooser and the line that names a calendar item in the tools' lists.

#include <string>

#include "platform/appMessages.h"
#include "platform/fileSystem.h"
#include "platform/formWindow.h"
#include "platform/messageBox.h"
#include "recording/recCalendar.h"
#include "shell/mainTools.h"

// A UI text in UTF-8 with Windows line ends made plain.
std::string ToolText(int id);
std::string ToolText(const wchar_t* text);
// Paths and data as they are, in UTF-8.
std::string WideToUtf8Text(const std::wstring& text);

// A box with UI texts; answers as plat::MessageBox.
int ToolMessage(void* owner, int textId, int captionId, UINT type);
// The stored folder when it is an existing folder, else the user's folder.
std::wstring ToolStartFolder(const wchar_t* stored, plat::UserFolder fallback);
// The folder chooser over the form, opened on *folder. True when the user
// chose one (then *folder and the control editId hold it).
bool BrowseToolFolder(plat::FormWindow& form, int editId, std::wstring* folder);
// "date time [minutes分]" of a calendar item, as the tool lists show it.
std::wstring DayItemLine(const _KOV_SRecDayItem& item);
// Minutes taken upward, as the lists count a duration.
inline int DurationMinutes(int seconds) { return (seconds + 59) / 60; }

class CDialogCommon {
public:
    CDialogCommon();
    virtual ~CDialogCommon();
    CDialogCommon(const CDialogCommon&) = delete;
    CDialogCommon& operator=(const CDialogCommon&) = delete;

    void SetHost(const KOV_SToolHost& host) { m_host = host; }
    plat::FormWindow& Form() { return m_form; }
    plat::MessageTarget Handle() const { return m_target; }
    bool Ended() const { return m_form.Ended(); }
    // What the dialog ended with; TOOL_RESULT_CANCEL while it has not ended.
    int Result() const;

protected:
    // The form's presses and changes when its run brings no handler of its
    // own, also while the dialog is driven without a window.
    virtual void OnCommand(int /*id*/) {}
    // Runs the form (see OnCommand) when the dialog could be made ready, and
    // answers Result().
    int RunDialog(bool ready, int captionId);
    void EndDialog(int result) { m_form.End(result); }
    // A Browse button: the chosen folder goes to *folder and the control
    // editId; when none was chosen because the card went away meanwhile, the
    // dialog ends.
    void ChooseFolder(int editId, std::wstring* folder);
    // Messages posted or sent to Handle(); 0 unless a dialog answers.
    virtual LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) = 0;
    // Runs the form over the host's window with the caption of a UI text.
    int RunForm(int captionId, plat::FormWindow::Handler handler);
    int Box(int textId, int captionId, UINT type);
    int Box(const std::string& text, const std::string& caption, UINT type);
    // Tells why the card refused a write (a CONFIG_ERR_ code): its medium is
    // write-protected, or this user may not write folder (a file-system path).
    // False, and nothing shown, for any other error.
    bool TellRefusedWrite(int configError, const std::string& folder, int captionId);
    bool DriveRemoved() const { return m_host.driveRemoved && m_host.driveRemoved(); }
    // Tells the main window that the card is about to change, so every panel
    // lets go of its files first.
    void CardChanged(wchar_t drive);
    // The window boxes and nested dialogs stand over.
    void* OwnerWindow() const { return m_form.Running() ? m_form.Native() : m_host.ownerWindow; }

    plat::FormWindow m_form;
    KOV_SToolHost m_host;

private:
    plat::MessageTarget m_target;
};

// Job callbacks get the dialog's target number as their user value, never the
// dialog itself: a callback that comes late finds no target instead of a
// dialog that is gone.
inline void* TargetAsUser(plat::MessageTarget target) { return reinterpret_cast<void*>(uintptr_t(target)); }
inline plat::MessageTarget UserAsTarget(void* user) {
    return static_cast<plat::MessageTarget>(reinterpret_cast<uintptr_t>(user));
}
// Shared by both card jobs: progress goes to the dialog as TOOL_MSG_NOTIFY2.
void OnCardJobProgress(int total, int done, void* user);
