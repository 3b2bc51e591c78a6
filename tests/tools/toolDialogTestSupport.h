#pragma once
// What the tool dialog tests share: boxes answered and written down in place
// of a user, a user's actions on a form without a window, the main loop
// pumped until a dialog ended, wide paths.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "testSupport.h"
#include "platform/messageBox.h"
#include "platform/mainLoopPump.h"
#include "runtime/jobHold.h"
#include "runtime/uiText.h"
#include "platform/formWindow.h"
#include "tools/dialogCommon.h"
#include "tools/toolProtocol.h"

// Answers every box with `answer` (a choice box with `choice`) and keeps
// their texts; the boxes go back to the user when it goes.
class BoxRecorder {
public:
    explicit BoxRecorder(int answer = plat::IDOK, int choice = OVERWRITE_CANCEL) {
        plat::SetMessageBoxAnswerer([this, answer, choice](const plat::MessageBoxRequest& request) {
            texts.push_back(request.text);
            if (request.buttons.empty()) return answer;
            if (onChoice) onChoice();
            return NextChoice(choice);
        });
    }
    ~BoxRecorder() { plat::SetMessageBoxAnswerer(nullptr); }
    // Choice-box answers to give in turn before the fixed one.
    std::vector<int> choices;
    std::vector<std::string> texts;
    // Runs when a choice box is answered, before its answer goes back.
    std::function<void()> onChoice;
    bool Saw(int uiText) const {
        std::string expected;
        for (char c : ToolText(uiText)) {
            if (c != '\r') expected += c;  // boxes show lines without CR
        }
        for (const auto& text : texts) {
            if (text == expected) return true;
        }
        return false;
    }

private:
    int NextChoice(int fallback) {
        if (next_ < choices.size()) return choices[next_++];
        return fallback;
    }
    size_t next_ = 0;
};

// What a user does to a form without a window: the value changes as the
// widget would change it and the dialog's handler hears of it; a disabled
// control takes nothing.
namespace user {
inline void Press(plat::FormWindow& form, int id) {
    if (form.Enabled(id)) form.Fire(id);
}
inline void Check(plat::FormWindow& form, int id, bool checked) {
    if (!form.Enabled(id)) return;
    form.SetChecked(id, checked);
    form.Fire(id);
}
inline void CheckItem(plat::FormWindow& form, int id, int row, bool checked) {
    if (!form.Enabled(id)) return;
    form.SetItemChecked(id, row, checked);
    form.Fire(id);
}
inline void Select(plat::FormWindow& form, int id, int row) {
    if (!form.Enabled(id)) return;
    form.Select(id, row);
    form.Fire(id);
}
// Typing is heard when the dialog reads the field.
inline void Type(plat::FormWindow& form, int id, const std::string& text) {
    if (form.Enabled(id)) form.SetText(id, text);
}
inline void Close(plat::FormWindow& form) { form.Fire(plat::FORM_CLOSE); }
inline void Enter(plat::FormWindow& form) { form.Activate(); }
}  // namespace user

// Holds the job steps past `passing` and, once one waits, does `action` on
// a thread of its own (the test's thread may be in the progress dialog's
// loop meanwhile); the hold goes with it.
class WhenHeld {
public:
    WhenHeld(int passing, std::function<void()> action) {
        HoldJobSteps(passing);
        m_thread = std::thread([action = std::move(action)] {
            if (WaitForHeldJobSteps(1, 30000)) action();
        });
    }
    ~WhenHeld() {
        m_thread.join();
        ReleaseJobSteps();
    }

private:
    std::thread m_thread;
};

// The dialog (its target) cancelled as its progress dialog's cancel button does.
inline std::function<void()> CancelOf(plat::MessageTarget dialog) {
    return [dialog] { plat::PostAppMessage(dialog, TOOL_MSG_CANCEL, 0, 0); };
}

inline std::vector<std::string> ItemTexts(const plat::FormWindow& form, int id) {
    std::vector<std::string> texts;
    for (const auto& item : form.Items(id)) texts.push_back(item.text);
    return texts;
}
