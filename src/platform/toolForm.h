#pragma once
// A modal dialog built in code from a table of controls addressed by number,
// as the tool dialogs are laid out. The control values live in the form
// itself, so the dialog's logic reads and writes them the same way whether
// the window is shown or not (tests drive the logic without a display); while
// the window runs, every change reaches its widget and every user change
// reaches the form before the command handler runs. Main thread only.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/winTypes.h"

namespace plat {

enum class ControlKind {
  Label,
  Edit,          // one line of text
  ReadOnlyEdit,
  Number,        // a whole number with a range (spin button)
  Check,
  Radio,         // radios with one group number form one choice
  Button,
  Choice,        // drop-down list; selection -1 is none
  CheckList,     // list of items with a tick and a text colour each
  Colour,        // colour button, a COLORREF
};

struct ControlSpec {
  int id;
  ControlKind kind;
  int row;
  int column;
  int span = 1;
  std::string text;  // UTF-8 label or initial text
  int group = 0;     // radios only
};

struct CheckListItem {
  std::string text;
  COLORREF colour = 0;
  bool checked = false;
};

class ToolForm {
 public:
  // Commands: a button press, a check or radio change, a list or choice
  // change, a colour choice; id is the control's. Escape and the window's
  // close come as IDCANCEL-like command FORM_ESCAPE.
  static constexpr int FORM_ESCAPE = -2;
  using CommandHandler = std::function<void(int id)>;

  ToolForm(std::string caption, std::vector<ControlSpec> controls);
  ~ToolForm();
  ToolForm(const ToolForm&) = delete;
  ToolForm& operator=(const ToolForm&) = delete;

  void SetCommandHandler(CommandHandler handler) { m_handler = std::move(handler); }

  void SetText(int id, const std::string& text);
  std::string Text(int id) const;
  void SetNumberRange(int id, int low, int high);
  void NumberRange(int id, int* low, int* high) const;
  // What is typed, as it is (the user may type outside the range).
  void SetNumber(int id, int value);
  // The typed number clamped into the range; the range's low end when the
  // text is not a number.
  int Number(int id) const;
  void SetChecked(int id, bool checked);
  bool Checked(int id) const;
  void SetEnabled(int id, bool enabled);
  bool Enabled(int id) const;
  void SetVisible(int id, bool visible);
  bool Visible(int id) const;
  void SetColour(int id, COLORREF colour);
  COLORREF Colour(int id) const;
  // Choice and check list items.
  void SetChoices(int id, const std::vector<std::string>& choices);
  std::vector<std::string> Choices(int id) const;
  void SetSelection(int id, int index);
  int Selection(int id) const;
  void SetItems(int id, const std::vector<CheckListItem>& items);
  const std::vector<CheckListItem>& Items(int id) const;
  void SetItemChecked(int id, int index, bool checked);

  // What a user does, for test drivers: sets the value as a user would and
  // runs the command (nothing for a disabled control).
  void Press(int id);
  void UserSetChecked(int id, bool checked);
  void UserSetItemChecked(int id, int index, bool checked);
  void UserSetNumberText(int id, const std::string& text);
  void UserSetText(int id, const std::string& text);
  void UserSelect(int id, int index);
  void UserEscape();

  // Runs the window modally over owner (a GtkWindow* or null); onShown runs
  // once it is up. Answers the End result, or -1 without a display.
  int Run(void* owner, const std::function<void()>& onShown);
  void End(int result);
  bool Running() const { return m_window != nullptr; }
  void* Native() const { return m_window; }  // the GtkWindow while running

 private:
  struct Control {
    ControlSpec spec;
    std::string text;
    int low = 0, high = 0;
    bool checked = false;
    bool enabled = true;
    bool visible = true;
    COLORREF colour = 0;
    std::vector<std::string> choices;
    int selection = -1;
    std::vector<CheckListItem> items;
    void* widget = nullptr;
  };
  Control& At(int id);
  const Control& At(int id) const;
  void Command(int id);
  void Build();
  void Refresh(Control& control);
  void FromWidget(Control& control);

  std::string m_caption;
  std::vector<int> m_order;
  std::map<int, Control> m_controls;
  CommandHandler m_handler;
  void* m_window = nullptr;
  int m_result = -1;
  bool m_refreshing = false;
};

// Runs driver on the next form once it is shown, in place of a user. An
// empty driver leaves forms to the user again.
void SetToolFormDriver(std::function<void(ToolForm&)> driver);

}  // namespace plat
