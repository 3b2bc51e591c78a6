#include "tools/dialogCommon.h"

#include "platform/codePage.h"
#include "runtime/diagLog.h"
#include "runtime/uiText.h"
#include "shell/panelCommand.h"
#include "tools/toolProtocol.h"

std::string ToolText(const wchar_t* text) {
  std::wstring lines;
  for (const wchar_t* p = text ? text : L""; *p; ++p) {
    if (*p != L'\r')
      lines += *p;
    else if (p[1] != L'\n')
      lines += L'\n';
  }
  std::string out;
  if (!plat::WideToUtf8(lines.c_str(), out, plat::Invalid::Replace)) out.clear();
  return out;
}

std::string ToolText(int id) { return ToolText(GetUiText(id)); }

CDialogCommon::CDialogCommon() {
  m_target = plat::AddMessageTarget([this](UINT m, WPARAM w, LPARAM l) { return OnMessage(m, w, l); });
}

CDialogCommon::~CDialogCommon() { plat::RemoveMessageTarget(m_target); }

int CDialogCommon::RunForm(int captionId, plat::FormWindow::Handler handler) {
  int result = m_form.Run(m_host.ownerWindow, ToolText(captionId), std::move(handler));
  if (result < 0) LOG_WARN("tools", "a tool dialog could not be shown (no display)");
  return result;
}

int CDialogCommon::Box(int textId, int captionId, UINT type) { return Box(ToolText(textId), ToolText(captionId), type); }

int CDialogCommon::Box(const std::string& text, const std::string& caption, UINT type) {
  return plat::MessageBox(OwnerWindow(), text, caption, type);
}

void CDialogCommon::CardChanged(wchar_t drive) {
  if (!m_host.mainWindow) return;
  LRESULT ignored = 0;
  if (plat::SendAppMessage(m_host.mainWindow, WM_APP + MAIN_MSG_CARD_CHANGED, static_cast<WPARAM>(drive), 0,
                           &ignored) != plat::SendResult::Handled)
    LOG_WARN("tools", "the main window did not take the card change");
}

void OnCardJobProgress(int total, int done, void* user) {
  if (!plat::PostAppMessage(UserAsTarget(user), TOOL_MSG_NOTIFY2, static_cast<WPARAM>(total),
                            static_cast<LPARAM>(done)))
    LOG_WARN("tools", "a card job's progress found no dialog");
}
