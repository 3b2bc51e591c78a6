/*
 * Asks whether to overwrite, and returns one of the OVERWRITE_ values. Question prepares the text
 * and DoModal shows it with four buttons, treating an unknown answer as cancel.
 */
#include "tools/overwriteDlg.h"

#include <vector>

#include "platform/codePage.h"
#include "platform/messageBox.h"
#include "runtime/diagLog.h"
#include "runtime/uiText.h"

namespace {

// Null and text that cannot be converted both give an empty string.
std::string Utf8(const wchar_t* wide) {
    std::string text;
    if (!plat::FromWide(plat::CodePage::Utf8, wide ? wide : L"", text, plat::Invalid::Replace)) text.clear();
    return text;
}

}  // namespace

std::string COverwriteDlg::Question() const {
    const std::wstring question = GetUiTextWith(UI_TEXT_OVERWRITE_ASK, m_description);
    std::wstring lines;
    for (wchar_t c : question) {
        // Leaves LF as the only line end: "a\r\nb" becomes "a\nb".
        if (c != L'\r') lines += c;
    }
    return Utf8(lines.c_str());
}

int COverwriteDlg::DoModal() {
    // Button order is the answers' order: yes, overwrite all, no, cancel.
    std::vector<std::string> buttons = {Utf8(GetUiText(UI_TEXT_OVERWRITE_YES)), Utf8(GetUiText(UI_TEXT_OVERWRITE_ALL)),
                                        Utf8(GetUiText(UI_TEXT_OVERWRITE_NO)),
                                        Utf8(GetUiText(UI_TEXT_OVERWRITE_CANCEL))};
    int answer =
        plat::ChoiceBox(m_parent, Question(), Utf8(GetUiText(UI_TEXT_OVERWRITE_CAPTION)), buttons, OVERWRITE_CANCEL);
    // The range test needs OVERWRITE_YES to be the lowest and OVERWRITE_CANCEL the highest value,
    // in button order.
    if (answer < OVERWRITE_YES || answer > OVERWRITE_CANCEL) {
        LOG_WARN("tools", "the overwrite question gave no known answer (%d); taken as cancel", answer);
        return OVERWRITE_CANCEL;
    }
    return answer;
}
