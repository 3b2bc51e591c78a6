#include "tools/overwriteDlg.h"

#include <vector>

#include "platform/codePage.h"
#include "platform/messageBox.h"
#include "runtime/diagLog.h"
#include "runtime/uiText.h"

namespace {

std::string Utf8(const wchar_t* wide) {
  std::string text;
  if (!plat::FromWide(plat::CodePage::Utf8, wide ? wide : L"", text, plat::Invalid::Replace)) text.clear();
  return text;
}

}  // namespace

std::string COverwriteDlg::Question() const {
  const std::wstring question = GetUiTextWith(263, m_description);
  std::wstring lines;
  for (wchar_t c : question) {
    if (c != L'\r') lines += c;
  }
  return Utf8(lines.c_str());
}

int COverwriteDlg::DoModal() {
  // Button order is the answers' order: yes, overwrite all, no, cancel.
  std::vector<std::string> buttons = {Utf8(GetUiText(264)), Utf8(GetUiText(265)), Utf8(GetUiText(266)),
                                      Utf8(GetUiText(267))};
  int answer = plat::ChoiceBox(m_parent, Question(), Utf8(GetUiText(262)), buttons, OVERWRITE_CANCEL);
  if (answer < OVERWRITE_YES || answer > OVERWRITE_CANCEL) {
    LOG_WARN("tools", "the overwrite question gave no known answer (%d); taken as cancel", answer);
    return OVERWRITE_CANCEL;
  }
  return answer;
}
