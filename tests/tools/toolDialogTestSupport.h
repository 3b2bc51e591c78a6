#pragma once
// What the tool dialog tests share: boxes answered and written down in place
// of a user, the main loop pumped until a dialog ended, wide paths.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/messageBox.h"
#include "platform/mainLoopPump.h"
#include "runtime/uiText.h"
#include "tools/toolDialog.h"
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
    for (char c : UiUtf8(uiText)) {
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

inline std::wstring Wide(const std::string& path) { return std::wstring(path.begin(), path.end()); }
