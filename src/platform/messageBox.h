#pragma once
// Modal message boxes with the Windows button sets and answers, as GTK
// dialogs on the main thread.

#include <functional>
#include <string>
#include <vector>

#include "platform/winTypes.h"

namespace plat {

constexpr UINT MB_OK = 0x0;
constexpr UINT MB_OKCANCEL = 0x1;
constexpr UINT MB_YESNOCANCEL = 0x3;
constexpr UINT MB_YESNO = 0x4;
constexpr UINT MB_ICONERROR = 0x10;
constexpr UINT MB_ICONQUESTION = 0x20;
constexpr UINT MB_ICONWARNING = 0x30;
constexpr UINT MB_ICONINFORMATION = 0x40;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// owner: a GtkWindow* or null. Text and caption in UTF-8. Closing the box
// answers IDCANCEL where the set has a cancel button, else IDNO for yes/no
// and IDOK for a lone OK. With no display the answer is IDCANCEL.
int MessageBox(void* owner, const std::string& text, const std::string& caption, UINT type);

// A modal question with the program's own buttons, left to right. Answers
// the chosen button's index; Escape or closing the box answer escapeAnswer,
// as does a box that cannot be shown.
int ChoiceBox(void* owner, const std::string& text, const std::string& caption, const std::vector<std::string>& buttons,
              int escapeAnswer);

struct MessageBoxRequest {
    std::string text;
    std::string caption;
    UINT type;
    std::vector<std::string> buttons;  // a ChoiceBox's labels; empty for a MessageBox
};
// For tests: answers message boxes and choice boxes in place of a user,
// without showing them. An empty answerer shows boxes again.
void SetMessageBoxAnswerer(std::function<int(const MessageBoxRequest&)> answerer);

}  // namespace plat
