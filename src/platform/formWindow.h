#pragma once
// A modal dialog laid out in code: controls by number on a grid, whose state
// lives here as plain values. The GTK widgets mirror that state while the
// dialog runs, so the dialogs' logic also runs (and is tested) without a
// window: a test sets the values and calls the dialog's own handlers.
// Main thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/winTypes.h"

namespace plat {

enum class FormKind {
    Label,
    Group,   // a bold heading
    Choice,  // a drop-down list of rows, each with its data
    Check,
    Slider,  // a horizontal bar with whole values
    Button,
    DateTime,   // a date (calendar popover) and hour, minute, second spin buttons
    Link,       // a link showing its address; the handler decides what a click opens
    Edit,       // one line of text
    Text,       // several lines of read-only text
    List,       // rows with data; a double-click (or Enter) activates one
    Bar,        // a fixed-size box painted with coloured spans over white
    Field,      // one line of text the user can read and copy but not change
    Number,     // a whole number in a range, typed or stepped (spin button)
    Radio,      // radios with one group number form one choice
    CheckList,  // rows with a tick and a text colour each; a tick change is a change of the list
    Colour,     // a colour button
    Picture,    // a PNG picture at its own size
};

// One span of a bar, in pixels from its left edge, colour 0x00BBGGRR.
struct FormFill {
    int left = 0;
    int right = 0;
    uint32_t colour = 0;
};

// A row of a Choice, List or CheckList.
struct FormItem {
    std::string text;
    COLORREF colour = 0;   // CheckList only
    bool checked = false;  // CheckList only
    intptr_t data = 0;
};

struct FormDate {
    int year = 2000, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

// Where a control sits: grid cell and how many columns it spans.
struct FormPlace {
    int row = 0;
    int column = 0;
    int span = 1;
};

// What the handler hears: the control that changed or was pressed, or
// FORM_CLOSE for the window's close (its close button, Escape).
constexpr int FORM_CLOSE = 0;

class FormWindow {
public:
    using Handler = std::function<void(int id)>;

    FormWindow();
    ~FormWindow();
    FormWindow(const FormWindow&) = delete;
    FormWindow& operator=(const FormWindow&) = delete;

    // group: the choice a Radio belongs to.
    void Add(int id, FormKind kind, FormPlace place, const std::string& text = "", int group = 0);
    // The handler for changes outside a run as well (dialogs driven without a
    // window); a run with its own handler uses that one while it lasts.
    void SetHandler(Handler handler) { m_handler = std::move(handler); }

    void SetText(int id, const std::string& text);
    std::string Text(int id) const;
    void ClearItems(int id);
    void AddItem(int id, const std::string& text, intptr_t data);
    int ItemCount(int id) const;
    std::string ItemText(int id, int row) const;
    intptr_t ItemData(int id, int row) const;
    void SetItems(int id, const std::vector<FormItem>& items);
    const std::vector<FormItem>& Items(int id) const;
    void SetItemChecked(int id, int row, bool checked);
    int Selection(int id) const;  // -1 without one
    void Select(int id, int row);
    // Checking a Radio unchecks the others of its group.
    void SetChecked(int id, bool checked);
    bool Checked(int id) const;
    // Sliders and numbers: whole values in a range.
    void SetSliderRange(int id, int min, int max, int step);
    void SetValue(int id, int value);
    // A Number's typed text clamped into the range; the range's low end when
    // the text is not a number (the text itself stays as typed).
    int Value(int id) const;
    int SliderMin(int id) const;
    int SliderMax(int id) const;
    void SetColour(int id, COLORREF colour);
    COLORREF Colour(int id) const;
    // A Picture's PNG bytes (copied); empty: no picture.
    void SetPicture(int id, const std::string& png);
    const std::string& Picture(int id) const;
    void SetDate(int id, const FormDate& date);
    FormDate Date(int id) const;  // a spin button's typed text counts once read
    // A bar's size in pixels (default 300 x 16) and its spans, painted in order.
    void SetBarSize(int id, int width, int height);
    int BarWidth(int id) const;
    void SetFills(int id, std::vector<FormFill> fills);
    const std::vector<FormFill>& Fills(int id) const;
    // Paints a bar as its widget does into 0x00RRGGBB pixels, row by row.
    std::vector<uint32_t> RenderBar(int id) const;
    // Enabling, showing and a new range keep what the user typed in a field.
    void Enable(int id, bool enabled);
    bool Enabled(int id) const;
    void EnableAll(bool enabled);
    void Show(int id, bool visible);
    bool Visible(int id) const;
    // The control takes the keyboard focus: at once while the form runs,
    // otherwise as the next run opens.
    void Focus(int id);
    // The control with the keyboard focus while the form runs (0: none of
    // them); otherwise the one the next run gives it to.
    int Focused() const;
    bool Has(int id) const { return m_controls.count(id) != 0; }
    // The controls' ids in the order they were added, and their kinds.
    const std::vector<int>& Ids() const { return m_order; }
    FormKind Kind(int id) const;
    // The caption of the run going on or last run.
    const std::string& Caption() const { return m_caption; }

    // Runs modally over owner (a GtkWindow* or null) until End; the handler
    // (or, when empty, the one set before) gets every press and change. Returns End's result, or -1 without a
    // display (the handler is never called then).
    int Run(void* owner, const std::string& caption, Handler handler);
    // Ends the run with result; also before or outside a run, so a handler
    // that ends the dialog works the same without a window.
    void End(int result);
    bool Ended() const { return m_ended; }
    int Result() const { return m_result; }
    // Makes the form ready for another run (state kept, ended flag cleared).
    void Reset() {
        m_ended = false;
        m_result = 0;
    }
    bool Running() const { return m_dialog != nullptr; }
    void* Native() const { return m_dialog; }  // the GtkWindow while running
    // The GtkWidget of a control while running (tests press real widgets).
    void* Widget(int id) const;

    // Calls the handler as the control's own signal does (test drivers, and
    // the dialogs' reaction to their own changes).
    void Fire(int id);
    // The button that Enter presses, also from a text field; 0 for none.
    void SetDefaultButton(int id) { m_defaultButton = id; }
    int DefaultButton() const { return m_defaultButton; }
    // What Enter does: presses the default button when it is enabled and shown.
    void Activate();

private:
    struct Control;
    Control& At(int id);
    const Control* Find(int id) const;
    void Build(Control& c, void* grid);
    void Push(Control& c);        // model to widget
    void Pull(Control& c) const;  // widget to model where the widget holds typed text
    void PushRows(Control& c);    // CheckList rows, made again only when their number changes
    void OnSignal(int id);

    std::map<int, std::unique_ptr<Control>> m_controls;
    std::vector<int> m_order;
    Handler m_handler;
    int m_defaultButton = 0;
    int m_focus = 0;  // asked for outside a run: given as the next run opens
    void* m_dialog = nullptr;
    std::string m_caption;
    bool m_syncing = false;
    bool m_ended = false;
    int m_result = 0;
};

// The forms running now, the innermost (the one taking input) last, so a
// test driver can read and drive a dialog the program opened itself.
const std::vector<FormWindow*>& RunningForms();

}  // namespace plat
