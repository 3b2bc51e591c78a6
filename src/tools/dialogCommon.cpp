#include "tools/dialogCommon.h"

#include <cwchar>

#include "platform/codePage.h"
#include "runtime/browseFolder.h"
#include "runtime/diagLog.h"
#include "runtime/exceptions.h"
#include "runtime/uiText.h"
#include "shell/panelCommand.h"
#include "tools/toolProtocol.h"

std::string ToolText(const wchar_t* text) {
    std::wstring lines;
    for (const wchar_t* p = text ? text : L""; *p; ++p) {
        if (*p != L'\r') lines += *p;
        else if (p[1] != L'\n') lines += L'\n';
    }
    std::string out;
    if (!plat::WideToUtf8(lines.c_str(), out, plat::Invalid::Replace)) out.clear();
    return out;
}

std::string ToolText(int id) { return ToolText(GetUiText(id)); }

std::string WideToUtf8Text(const std::wstring& text) {
    std::string out;
    if (!plat::FromWide(plat::CodePage::Utf8, text, out, plat::Invalid::Replace)) out.clear();
    return out;
}

int ToolMessage(void* owner, int textId, int captionId, UINT type) {
    return plat::MessageBox(owner, ToolText(textId), ToolText(captionId), type);
}

std::wstring ToolStartFolder(const wchar_t* stored, plat::UserFolder fallback) {
    std::string path;
    if (stored && *stored && plat::ToSystemPath(stored, &path) && plat::IsDirectoryPath(path)) return stored;
    std::wstring folder;
    if (!plat::Utf8ToWide(plat::UserSpecialFolder(fallback), folder, plat::Invalid::Replace)) folder.clear();
    return folder;
}

bool BrowseToolFolder(plat::FormWindow& form, int editId, std::wstring* folder) {
    wchar_t path[MAX_PATH] = {};
    std::wcsncpy(path, folder->c_str(), MAX_PATH - 1);
    if (BrowseFolder(path, form.Native(), nullptr, 0) != 1) return false;
    *folder = path;
    form.SetText(editId, WideToUtf8Text(*folder));
    return true;
}

std::wstring DayItemLine(const _KOV_SRecDayItem& item) {
    wchar_t date[32] = {}, time[32] = {}, line[96] = {};
    FormatDate(date, 32, item.year, item.month, item.day);
    const int second = item.startSecond;
    FormatTime(time, 32, second / 3600, second / 60 % 60, second % 60);
    std::swprintf(line, 96, L"%ls %ls [%d%ls]", date, time, DurationMinutes(item.duration),
                  GetUiText(UI_TEXT_MINUTES) ? GetUiText(UI_TEXT_MINUTES) : L"");
    return line;
}

CDialogCommon::CDialogCommon() {
    m_target = plat::AddMessageTarget([this](UINT m, WPARAM w, LPARAM l) { return OnMessage(m, w, l); });
    m_form.SetHandler([this](int id) { OnCommand(id); });
}

CDialogCommon::~CDialogCommon() { plat::RemoveMessageTarget(m_target); }

int CDialogCommon::RunForm(int captionId, plat::FormWindow::Handler handler) {
    int result = m_form.Run(m_host.ownerWindow, ToolText(captionId), std::move(handler));
    if (result < 0) LOG_WARN("tools", "a tool dialog could not be shown (no display)");
    return result;
}

int CDialogCommon::Result() const { return m_form.Ended() ? m_form.Result() : TOOL_RESULT_CANCEL; }

int CDialogCommon::RunDialog(bool ready, int captionId) {
    if (ready) RunForm(captionId, nullptr);
    return Result();
}

void CDialogCommon::ChooseFolder(int editId, std::wstring* folder) {
    if (!BrowseToolFolder(m_form, editId, folder) && DriveRemoved()) EndDialog(TOOL_RESULT_CANCEL);
}

int CDialogCommon::Box(int textId, int captionId, UINT type) {
    return Box(ToolText(textId), ToolText(captionId), type);
}

int CDialogCommon::Box(const std::string& text, const std::string& caption, UINT type) {
    return plat::MessageBox(OwnerWindow(), text, caption, type);
}

bool CDialogCommon::TellRefusedWrite(int configError, const std::string& folder, int captionId) {
    if (configError == CONFIG_ERR_WRITE_PROTECTED) {
        Box(UI_TEXT_CARD_WRITE_PROTECTED, captionId, plat::MB_ICONWARNING);
        return true;
    }
    if (configError != CONFIG_ERR_ACCESS_DENIED) return false;
    std::wstring name;
    if (!plat::Utf8ToWide(folder, name, plat::Invalid::Replace)) name.clear();
    Box(ToolText(GetUiTextWith(UI_TEXT_WRITE_NOT_PERMITTED, name).c_str()), ToolText(captionId), plat::MB_ICONWARNING);
    return true;
}

void CDialogCommon::CardChanged(wchar_t drive) {
    if (!m_host.mainWindow) return;
    LRESULT ignored = 0;
    if (plat::SendAppMessage(m_host.mainWindow, WindowMessage(MAIN_MSG_CARD_CHANGED), static_cast<WPARAM>(drive), 0,
                             &ignored) != plat::SendResult::Handled)
        LOG_WARN("tools", "the main window did not take the card change");
}

void OnCardJobProgress(int total, int done, void* user) {
    if (!plat::PostAppMessage(UserAsTarget(user), TOOL_MSG_NOTIFY2, static_cast<WPARAM>(total),
                              static_cast<LPARAM>(done)))
        LOG_WARN("tools", "a card job's progress found no dialog");
}
