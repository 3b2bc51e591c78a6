/*
 * Shows a form as a modal GTK dialog and keeps the state of its controls whether or not the dialog
 * is up. A setter changes the stored Control, and Push copies it to the widget if there is one.
 * User input comes back through OnSignal, which stores it and calls the handler, or through Pull,
 * which fetches typed text and dates when they are needed. Controls are added first; Run then
 * builds the widgets, loops until End, pulls the last input and drops the widgets, so getters also
 * answer outside a run. m_syncing marks a Push in progress, whose signals must not be taken for
 * the user's.
 */
#include "platform/formWindow.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/modalWindows.h"
#include "platform/windowIcon.h"

namespace plat {
namespace {
// GTK's predefined response ids are negative, so a positive one cannot be mistaken for a closed or
// destroyed dialog.
constexpr int kFormEnded = 1;

// Paints white first and then the fills in their order, so a later fill covers an earlier one. The
// draw handler and RenderBar both use it, which keeps the picture on screen and the rendered
// pixels alike.
void PaintFills(cairo_t* cr, const std::vector<FormFill>& fills, int width, int height) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    for (const FormFill& f : fills) {
        // Both ends are cut to the bar. With width 300, a fill from -20 to 350 becomes 0 to 300,
        // while one from 310 to 320 becomes 300 to 300 and is skipped as empty.
        const int left = std::clamp(f.left, 0, width), right = std::clamp(f.right, 0, width);
        if (right <= left) continue;
        // A COLORREF holds red in its lowest byte, then green, then blue: 0x0000FF is pure red.
        // Cairo wants each part as 0 to 1.
        cairo_set_source_rgb(cr, (f.colour & 0xFF) / 255.0, ((f.colour >> 8) & 0xFF) / 255.0,
                             ((f.colour >> 16) & 0xFF) / 255.0);
        cairo_rectangle(cr, left, 0, right - left, height);
        cairo_fill(cr);
    }
}
}  // namespace

namespace {
// Made on first use, so it does not depend on the order in which static objects are set up. Forms
// stand in the order they were started, a nested one after the form that opened it.
std::vector<FormWindow*>& RunningList() {
    static std::vector<FormWindow*> forms;
    return forms;
}
}  // namespace

// The stored state of one control, of whatever kind; a kind uses the fields that concern it and
// leaves the others at their defaults. It is the record that outlives the widgets. Signal handlers
// hold its address, so it must stay where it is while the dialog exists; the map owns it through a
// unique_ptr, and growth of the map does not move it.
struct FormWindow::Control {
    int id = 0;
    FormKind kind = FormKind::Label;
    // A negative row means the control gets no widget: Run leaves it out of the grid.
    FormPlace place;
    std::string text;
    // Radios with the same number exclude one another.
    int group = 0;
    std::vector<FormItem> items;
    // Row index into items, or -1 for none.
    int selection = -1;
    bool checked = false;
    // min must not exceed max, since std::clamp requires it; SetSliderRange sees to that. A Number
    // keeps its content in text and not in value.
    int min = 0, max = 100, step = 1, value = 0;
    FormDate date;
    int barWidth = 300, barHeight = 16;
    std::vector<FormFill> fills;
    COLORREF colour = 0;
    std::string picture;  // PNG bytes
    bool enabled = true;
    bool visible = true;
    // Widgets while running.
    GtkWidget* widget = nullptr;
    // The inner parts of a DateTime control, whose widget is just the box around them. They are
    // null for other kinds and outside a run.
    GtkWidget* calendar = nullptr;
    GtkWidget* dateLabel = nullptr;
    GtkWidget* spins[3] = {};
    // The way back for GTK callbacks, which receive the Control alone as their data.
    FormWindow* form = nullptr;
};

namespace {
// A Number's text as its value: clamped into the range, the range's low end
// when the text is not a number.
int NumberOf(const std::string& text, int min, int max) {
    // strtol reads the leading digits and ignores the rest. With a range of 5 to 100, "12abc"
    // gives 12, "500" gives 100, and "" or "abc" gives 5. A number too big for a long comes back
    // as the largest long and is clamped as well.
    char* end = nullptr;
    const long typed = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str()) return min;
    return static_cast<int>(std::clamp<long>(typed, min, max));
}
}  // namespace

FormWindow::FormWindow() = default;

FormWindow::~FormWindow() {
    // Keeps RunningForms from handing out a pointer to a form that is gone.
    std::erase(RunningList(), this);
    if (m_dialog) gtk_widget_destroy(GTK_WIDGET(m_dialog));
}

// Adding an id a second time replaces the control with fresh state, but it keeps its first
// position in m_order. That order decides how Run builds the widgets.
void FormWindow::Add(int id, FormKind kind, FormPlace place, const std::string& text, int group) {
    auto c = std::make_unique<Control>();
    c->id = id;
    c->kind = kind;
    c->place = place;
    c->text = text;
    c->group = group;
    c->form = this;
    if (!m_controls.count(id)) m_order.push_back(id);
    m_controls[id] = std::move(c);
}

// For setters: the result can always be written to. An unknown id is added with row -1, so it
// stores what it is given but gets no widget in Run.
FormWindow::Control& FormWindow::At(int id) {
    auto it = m_controls.find(id);
    if (it == m_controls.end()) {
        // A control the layout does not have: a scratch entry keeps callers simple.
        Add(id, FormKind::Label, FormPlace{-1, -1, 0});
        it = m_controls.find(id);
    }
    return *it->second;
}

// For getters: unlike At it adds nothing, so asking for an unknown id leaves the form as it was
// and the caller supplies a default.
const FormWindow::Control* FormWindow::Find(int id) const {
    auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second.get();
}

// Typed text needs no Pull here, because the new text replaces it anyway.
void FormWindow::SetText(int id, const std::string& text) {
    Control& c = At(id);
    c.text = text;
    Push(c);
}

FormKind FormWindow::Kind(int id) const {
    const Control* c = Find(id);
    return c ? c->kind : FormKind::Label;
}

// Typing raises no signal this form listens to, so the stored text may be old; Pull brings it up
// to date first. That is also why a const getter has to write to the Control.
std::string FormWindow::Text(int id) const {
    const Control* c = Find(id);
    if (!c) return "";
    Pull(const_cast<Control&>(*c));
    return c->text;
}

void FormWindow::ClearItems(int id) {
    Control& c = At(id);
    c.items.clear();
    // The selection is an index into the rows just removed, so it cannot be kept.
    c.selection = -1;
    Push(c);
}

// The new row has colour 0 and no tick, and the selection stays valid because rows are added at
// the end. While the form runs, each call shows the whole list anew; SetItems does that once for
// many rows.
void FormWindow::AddItem(int id, const std::string& text, intptr_t data) {
    Control& c = At(id);
    c.items.push_back(FormItem{text, 0, false, data});
    Push(c);
}

void FormWindow::SetItems(int id, const std::vector<FormItem>& items) {
    Control& c = At(id);
    c.items = items;
    c.selection = -1;
    Push(c);
}

const std::vector<FormItem>& FormWindow::Items(int id) const {
    // A static empty list, so that the returned reference stays valid for an unknown id.
    static const std::vector<FormItem> kNone;
    const Control* c = Find(id);
    return c ? c->items : kNone;
}

// May be called from the handler of a tick in the same list: the number of rows does not change,
// so PushRows keeps the tick buttons and the one now sending its signal survives.
void FormWindow::SetItemChecked(int id, int row, bool checked) {
    Control& c = At(id);
    if (row < 0 || row >= static_cast<int>(c.items.size())) return;
    c.items[static_cast<size_t>(row)].checked = checked;
    Push(c);
}

int FormWindow::ItemCount(int id) const {
    const Control* c = Find(id);
    return c ? static_cast<int>(c->items.size()) : 0;
}

std::string FormWindow::ItemText(int id, int row) const {
    const Control* c = Find(id);
    return c && row >= 0 && row < static_cast<int>(c->items.size()) ? c->items[row].text : "";
}

intptr_t FormWindow::ItemData(int id, int row) const {
    const Control* c = Find(id);
    return c && row >= 0 && row < static_cast<int>(c->items.size()) ? c->items[row].data : 0;
}

int FormWindow::Selection(int id) const {
    const Control* c = Find(id);
    return c ? c->selection : -1;
}

void FormWindow::Select(int id, int row) {
    Control& c = At(id);
    // A row outside the list clears the selection: with three items, 0 to 2 are taken and 3
    // becomes -1.
    c.selection = row >= 0 && row < static_cast<int>(c.items.size()) ? row : -1;
    Push(c);
}

void FormWindow::SetChecked(int id, bool checked) {
    Control& c = At(id);
    c.checked = checked;
    // GTK unticks the other radio widgets by itself, but the signals for that arrive during Push
    // and are ignored. The stored state of the rest of the group therefore has to be cleared here,
    // or two radios would both read as checked.
    if (checked && c.kind == FormKind::Radio) {
        for (auto& [otherId, other] : m_controls) {
            if (otherId != id && other->kind == FormKind::Radio && other->group == c.group) other->checked = false;
        }
    }
    Push(c);
}

bool FormWindow::Checked(int id) const {
    const Control* c = Find(id);
    return c && c->checked;
}

void FormWindow::SetSliderRange(int id, int min, int max, int step) {
    Control& c = At(id);
    // Push writes the stored text back into a Number's field, so what the user has typed is
    // fetched first or it would be lost.
    Pull(c);
    c.min = min;
    // A maximum below the minimum is raised to it: 10 to 5 becomes 10 to 10. The value is then
    // moved into the new range, for example from 50 to 60 when the range becomes 60 to 90.
    c.max = std::max(min, max);
    c.step = std::max(1, step);
    c.value = std::clamp(c.value, c.min, c.max);
    Push(c);
}

void FormWindow::SetValue(int id, int value) {
    Control& c = At(id);
    if (c.kind == FormKind::Number) {
        // Shown as given, as if typed; Value clamps it.
        c.text = std::to_string(value);
    } else {
        // Other kinds are clamped at once: 150 in a range of 0 to 100 is stored as 100.
        c.value = std::clamp(value, c.min, c.max);
    }
    Push(c);
}

// A Number is worked out from its current text on each call, so the result is in range even while
// the field shows something else. A slider's value was already stored by OnSignal.
int FormWindow::Value(int id) const {
    const Control* c = Find(id);
    if (!c) return 0;
    if (c->kind != FormKind::Number) return c->value;
    Pull(const_cast<Control&>(*c));
    return NumberOf(c->text, c->min, c->max);
}

int FormWindow::SliderMin(int id) const {
    const Control* c = Find(id);
    return c ? c->min : 0;
}

int FormWindow::SliderMax(int id) const {
    const Control* c = Find(id);
    return c ? c->max : 0;
}

void FormWindow::SetColour(int id, COLORREF colour) {
    Control& c = At(id);
    c.colour = colour;
    Push(c);
}

COLORREF FormWindow::Colour(int id) const {
    const Control* c = Find(id);
    return c ? c->colour : 0;
}

void FormWindow::SetPicture(int id, const std::string& png) {
    Control& c = At(id);
    c.picture = png;
    Push(c);
}

const std::string& FormWindow::Picture(int id) const {
    static const std::string none;
    const Control* c = Find(id);
    return c ? c->picture : none;
}

void FormWindow::SetDate(int id, const FormDate& date) {
    Control& c = At(id);
    c.date = date;
    Push(c);
}

FormDate FormWindow::Date(int id) const {
    const Control* c = Find(id);
    if (!c) return FormDate{};
    Pull(const_cast<Control&>(*c));
    return c->date;
}

// At least one pixel each way, so that RenderBar has a surface to draw on. Fills are measured in
// these pixels, so a caller that changes the width has to supply fills laid out for the new one.
void FormWindow::SetBarSize(int id, int width, int height) {
    Control& c = At(id);
    c.barWidth = std::max(1, width);
    c.barHeight = std::max(1, height);
    if (c.widget) gtk_widget_set_size_request(c.widget, c.barWidth, c.barHeight);
}

int FormWindow::BarWidth(int id) const {
    const Control* c = Find(id);
    return c ? c->barWidth : 0;
}

void FormWindow::SetFills(int id, std::vector<FormFill> fills) {
    Control& c = At(id);
    c.fills = std::move(fills);
    Push(c);
}

const std::vector<FormFill>& FormWindow::Fills(int id) const {
    static const std::vector<FormFill> none;
    const Control* c = Find(id);
    return c ? c->fills : none;
}

// The bar as it would be drawn, without needing a dialog or a display: rows from the top, each
// pixel 0xRRGGBB. A COLORREF of 0x0000FF (red) therefore comes out as 0xFF0000.
std::vector<uint32_t> FormWindow::RenderBar(int id) const {
    const Control* c = Find(id);
    if (!c) return {};
    std::vector<uint32_t> pixels(static_cast<size_t>(c->barWidth) * c->barHeight);
    // The surface draws straight into the vector and does not own it, so the vector must not be
    // resized before the surface is destroyed.
    cairo_surface_t* surface =
        cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(pixels.data()), CAIRO_FORMAT_RGB24,
                                            c->barWidth, c->barHeight, c->barWidth * 4);
    cairo_t* cr = cairo_create(surface);
    PaintFills(cr, c->fills, c->barWidth, c->barHeight);
    cairo_destroy(cr);
    // Cairo may hold back drawing; the pixels can be read only after a flush.
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    // RGB24 leaves the top byte of each pixel undefined, so it is cleared to make pixels
    // comparable.
    for (uint32_t& p : pixels) p &= 0xFFFFFF;
    return pixels;
}

void FormWindow::Enable(int id, bool enabled) {
    Control& c = At(id);
    // Push rewrites the text as well as the enabled state. Without this Pull, greying out a field
    // would put back its old text and discard what the user typed.
    Pull(c);
    c.enabled = enabled;
    Push(c);
}

bool FormWindow::Enabled(int id) const {
    const Control* c = Find(id);
    return c && c->enabled;
}

// Overrides what Enable set for single controls; the earlier states are not remembered.
void FormWindow::EnableAll(bool enabled) {
    for (auto& [id, c] : m_controls) {
        Pull(*c);
        c->enabled = enabled;
        Push(*c);
    }
}

void FormWindow::Show(int id, bool visible) {
    Control& c = At(id);
    // Fetches typed input first, for the same reason as in Enable.
    Pull(c);
    c.visible = visible;
    Push(c);
}

bool FormWindow::Visible(int id) const {
    const Control* c = Find(id);
    return c && c->visible;
}

// Before a run there is no widget to focus, so the id is kept for Run to apply once the dialog is
// shown.
void FormWindow::Focus(int id) {
    const Control* c = Find(id);
    if (!c) return;
    if (!m_dialog) m_focus = id;
    else if (c->widget) gtk_widget_grab_focus(c->widget);
}

// During a run this is the control whose own widget has the focus within the dialog, even if
// another window is the active one; 0 when there is none.
int FormWindow::Focused() const {
    if (!m_dialog) return m_focus;
    for (const auto& [id, c] : m_controls)
        if (c->widget && gtk_widget_is_focus(c->widget)) return id;
    return 0;
}

void* FormWindow::Widget(int id) const {
    const Control* c = Find(id);
    return c ? c->widget : nullptr;
}

// Signals reach the program through here, after the Control has been updated, so the handler reads
// the new state. The handler may call setters or End.
void FormWindow::Fire(int id) {
    if (m_handler) m_handler(id);
}

// Does what Enter does in the dialog, but on the stored state, so it also works without a window.
// A disabled or hidden default button does nothing.
void FormWindow::Activate() {
    const Control* c = Find(m_defaultButton);
    if (c && c->kind == FormKind::Button && c->enabled && c->visible) Fire(m_defaultButton);
}

// The result and the flag are set before the response is sent, because Run looks at them once
// gtk_dialog_run returns. Without a dialog they are simply left for Run to find.
void FormWindow::End(int result) {
    m_result = result;
    m_ended = true;
    if (m_dialog) gtk_dialog_response(GTK_DIALOG(m_dialog), kFormEnded);
}

void FormWindow::OnSignal(int id) {
    // Push changes widgets, and GTK reports that like a click. Without this test a handler that
    // calls a setter could set itself off again.
    if (m_syncing) return;
    Control* c = const_cast<Control*>(Find(id));
    // While Run takes the dialog down the widget pointers are already null, so late signals end
    // here.
    if (!c || !c->widget) return;
    switch (c->kind) {
        case FormKind::Choice: c->selection = gtk_combo_box_get_active(GTK_COMBO_BOX(c->widget)); break;
        case FormKind::Check: c->checked = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(c->widget)); break;
        case FormKind::Radio:
            c->checked = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(c->widget));
            if (!c->checked) return;  // the choice is heard once, from the radio that took it
            break;
        case FormKind::Colour: {
            GdkRGBA rgba{};
            gtk_color_chooser_get_rgba(GTK_COLOR_CHOOSER(c->widget), &rgba);
            // GTK gives each part as 0 to 1; adding 0.5 rounds to the nearest step, so 0.5 becomes
            // 128 and 1.0 becomes 255.
            c->colour = RGB(int(rgba.red * 255 + 0.5), int(rgba.green * 255 + 0.5), int(rgba.blue * 255 + 0.5));
            break;
        }
        // The slider is built with zero round digits, so the cast has no fraction to cut off.
        case FormKind::Slider: c->value = static_cast<int>(gtk_range_get_value(GTK_RANGE(c->widget))); break;
        case FormKind::List: {
            GtkListBoxRow* row = gtk_list_box_get_selected_row(GTK_LIST_BOX(c->widget));
            c->selection = row ? gtk_list_box_row_get_index(row) : -1;
            break;
        }
        default: break;
    }
    Fire(id);
}

namespace {

// Padded with zeros: 5 March 2024 reads 2024/03/05.
std::string DateText(const FormDate& d) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d/%02d/%02d", d.year, d.month, d.day);
    return text;
}

std::string ColourMarkup(const FormItem& item) {
    // Exactly "#rrggbb" and the closing null.
    char colour[8];
    std::snprintf(colour, sizeof colour, "#%02x%02x%02x", GetRValue(item.colour), GetGValue(item.colour),
                  GetBValue(item.colour));
    // A '<' or '&' in the item's text would otherwise be read as markup, and the label would not
    // show the text.
    gchar* escaped = g_markup_escape_text(item.text.c_str(), -1);
    std::string markup = std::string("<span foreground=\"") + colour + "\">" + escaped + "</span>";
    g_free(escaped);
    return markup;
}

// Which row of its check list a row's tick button is.
constexpr const char* kRowKey = "travisk-row";

}  // namespace

// Fetches the input that no signal has stored: the text of an Edit or Number and the fields of a
// DateTime. Other kinds are kept current by their signals. Does nothing without a widget, when the
// stored state is the latest there is.
void FormWindow::Pull(Control& c) const {
    if (!c.widget) return;
    if (c.kind == FormKind::Edit || c.kind == FormKind::Number) {
        c.text = gtk_entry_get_text(GTK_ENTRY(c.widget));
    } else if (c.kind == FormKind::DateTime) {
        guint year = 0, month = 0, day = 0;
        gtk_calendar_get_date(GTK_CALENDAR(c.calendar), &year, &month, &day);
        c.date.year = static_cast<int>(year);
        // GtkCalendar counts months from 0, FormDate from 1: March is 2 there and 3 here.
        c.date.month = static_cast<int>(month) + 1;
        c.date.day = static_cast<int>(day);
        int* fields[3] = {&c.date.hour, &c.date.minute, &c.date.second};
        for (int i = 0; i < 3; ++i) {
            // Typed digits count only once the spin button took them.
            gtk_spin_button_update(GTK_SPIN_BUTTON(c.spins[i]));
            *fields[i] = gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(c.spins[i]));
        }
    }
}

// Shows the whole stored state of one control, not just the part that changed, so input still in
// the widget must be pulled beforehand if it is to survive. m_syncing is a plain flag and not a
// count: a Push inside another would clear it too early. The callbacks that check it return at
// once, which keeps that from happening.
void FormWindow::Push(Control& c) {
    if (!c.widget) return;
    m_syncing = true;
    gtk_widget_set_sensitive(c.widget, c.enabled);
    switch (c.kind) {
        case FormKind::Label:
        case FormKind::Text: gtk_label_set_text(GTK_LABEL(c.widget), c.text.c_str()); break;
        case FormKind::Group: {
            char* markup = g_markup_printf_escaped("<b>%s</b>", c.text.c_str());
            gtk_label_set_markup(GTK_LABEL(c.widget), markup);
            g_free(markup);
            break;
        }
        case FormKind::Button:
        case FormKind::Check: gtk_button_set_label(GTK_BUTTON(c.widget), c.text.c_str()); break;
        case FormKind::Link:
            gtk_button_set_label(GTK_BUTTON(c.widget), c.text.c_str());
            gtk_link_button_set_uri(GTK_LINK_BUTTON(c.widget), c.text.c_str());
            break;
        case FormKind::Edit:
        case FormKind::Field: gtk_entry_set_text(GTK_ENTRY(c.widget), c.text.c_str()); break;
        case FormKind::Number:
            // The range goes first, because the spin button clamps a value to the range it has at
            // that moment.
            gtk_spin_button_set_range(GTK_SPIN_BUTTON(c.widget), c.min, c.max);
            // The spin button writes its value over its text whenever it shows
            // itself anew (realized, stepped, left): the number goes into the
            // value, the text stays as given until then.
            gtk_spin_button_set_value(GTK_SPIN_BUTTON(c.widget), NumberOf(c.text, c.min, c.max));
            // Setting the value has rewritten the text. For "250" in a range of 0 to 100 the field
            // now says "100", so the given "250" is put back, while the value stays 100.
            if (c.text != gtk_entry_get_text(GTK_ENTRY(c.widget)))
                gtk_entry_set_text(GTK_ENTRY(c.widget), c.text.c_str());
            break;
        case FormKind::Radio: gtk_button_set_label(GTK_BUTTON(c.widget), c.text.c_str()); break;
        case FormKind::CheckList: PushRows(c); break;
        case FormKind::Colour: {
            GdkRGBA rgba{GetRValue(c.colour) / 255.0, GetGValue(c.colour) / 255.0, GetBValue(c.colour) / 255.0, 1.0};
            gtk_color_chooser_set_rgba(GTK_COLOR_CHOOSER(c.widget), &rgba);
            break;
        }
        case FormKind::Choice: {
            GtkComboBoxText* box = GTK_COMBO_BOX_TEXT(c.widget);
            // Emptying the box reports a change to "nothing selected". As OnSignal ignores it
            // here, c.selection still holds the wanted row when it is applied below.
            gtk_combo_box_text_remove_all(box);
            for (const auto& item : c.items) gtk_combo_box_text_append_text(box, item.text.c_str());
            gtk_combo_box_set_active(GTK_COMBO_BOX(box), c.selection);
            break;
        }
        case FormKind::List: {
            GtkListBox* list = GTK_LIST_BOX(c.widget);
            GList* rows = gtk_container_get_children(GTK_CONTAINER(list));
            // The GList is a copy of the children, so rows can be destroyed while walking it. The
            // selection signal this may cause is ignored, which keeps c.selection for use after
            // the new rows are in.
            for (GList* r = rows; r; r = r->next) gtk_widget_destroy(GTK_WIDGET(r->data));
            g_list_free(rows);
            for (const auto& item : c.items) {
                GtkWidget* label = gtk_label_new(item.text.c_str());
                gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
                gtk_widget_show(label);
                gtk_list_box_insert(list, label, -1);
            }
            if (GtkListBoxRow* row = c.selection >= 0 ? gtk_list_box_get_row_at_index(list, c.selection) : nullptr)
                gtk_list_box_select_row(list, row);
            break;
        }
        case FormKind::Slider:
            // Range before value: the scale is built for 0 to 1, so a value of 50 set first would
            // be cut to 1.
            gtk_range_set_range(GTK_RANGE(c.widget), c.min, c.max);
            gtk_range_set_increments(GTK_RANGE(c.widget), c.step, c.step);
            gtk_range_set_value(GTK_RANGE(c.widget), c.value);
            break;
        case FormKind::DateTime: {
            // The month comes first because a day is selected within the month shown.
            gtk_calendar_select_month(GTK_CALENDAR(c.calendar), static_cast<guint>(c.date.month - 1),
                                      static_cast<guint>(c.date.year));
            // This raises day-selected. Were it not ignored during Push, its Pull would read the
            // old time from the spin buttons into c.date before the new one is written below.
            gtk_calendar_select_day(GTK_CALENDAR(c.calendar), static_cast<guint>(c.date.day));
            gtk_label_set_text(GTK_LABEL(c.dateLabel), DateText(c.date).c_str());
            const int values[3] = {c.date.hour, c.date.minute, c.date.second};
            for (int i = 0; i < 3; ++i) {
                gtk_spin_button_set_value(GTK_SPIN_BUTTON(c.spins[i]), values[i]);
                gtk_widget_set_sensitive(c.spins[i], c.enabled);
            }
            break;
        }
        // The fills are not copied to the widget; its draw handler reads them from the Control at
        // the next redraw.
        case FormKind::Bar: gtk_widget_queue_draw(c.widget); break;
        case FormKind::Picture: {
            void* pixbuf = PixbufFromPng({reinterpret_cast<const unsigned char*>(c.picture.data()), c.picture.size()});
            gtk_image_set_from_pixbuf(GTK_IMAGE(c.widget), static_cast<GdkPixbuf*>(pixbuf));
            // The image holds its own reference, so the one obtained here is given back.
            if (pixbuf) g_object_unref(pixbuf);
            break;
        }
    }
    // The label was set in the switch; the tick is shown here for both kinds.
    if (c.kind == FormKind::Check || c.kind == FormKind::Radio)
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(c.widget), c.checked);
    // Before the window is shown, show_all makes every control visible; Run
    // hides the hidden ones after it.
    if (gtk_widget_get_visible(GTK_WIDGET(m_dialog))) gtk_widget_set_visible(c.widget, c.visible);
    // From here on signals count as the user's again.
    m_syncing = false;
}

// Called from Push with m_syncing set, so setting the ticks below does not call the handler.
void FormWindow::PushRows(Control& c) {
    // Build nests a box in a viewport in the scrolled window; the tick buttons are the box's
    // children.
    GtkWidget* box = gtk_bin_get_child(GTK_BIN(gtk_bin_get_child(GTK_BIN(c.widget))));
    GList* rows = gtk_container_get_children(GTK_CONTAINER(box));
    if (g_list_length(rows) != c.items.size()) {
        // A row's tick may be the one whose signal runs now: rows are made
        // again only when their number changes, never under a plain tick.
        for (GList* r = rows; r; r = r->next) gtk_widget_destroy(GTK_WIDGET(r->data));
        g_list_free(rows);
        for (size_t i = 0; i < c.items.size(); ++i) {
            GtkWidget* check = gtk_check_button_new_with_label("");
            gtk_widget_set_size_request(check, -1, 18);
            // The row number travels with the button, as the callback's data is the list's
            // Control. It stays right because rows are remade when their number changes.
            g_object_set_data(G_OBJECT(check), kRowKey, GSIZE_TO_POINTER(i));
            g_signal_connect(check, "toggled", G_CALLBACK(+[](GtkToggleButton* button, Control* list) {
                                 if (list->form->m_syncing) return;
                                 const size_t row = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(button), kRowKey));
                                 if (row < list->items.size())
                                     list->items[row].checked = gtk_toggle_button_get_active(button);
                                 list->form->Fire(list->id);
                             }),
                             &c);
            gtk_box_pack_start(GTK_BOX(box), check, FALSE, FALSE, 0);
            gtk_widget_show(check);
        }
        // The earlier list was freed along with the old rows, so the new buttons are read back for
        // the loop below.
        rows = gtk_container_get_children(GTK_CONTAINER(box));
    }
    size_t index = 0;
    for (GList* r = rows; r && index < c.items.size(); r = r->next, ++index) {
        GtkWidget* check = GTK_WIDGET(r->data);
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(check), c.items[index].checked);
        // Text and colour are set on kept rows too, so a change of items with an equal count still
        // shows.
        gtk_label_set_markup(GTK_LABEL(gtk_bin_get_child(GTK_BIN(check))), ColourMarkup(c.items[index]).c_str());
    }
    g_list_free(rows);
}

// Makes the widget for one control, connects its signals, places it in the grid and fills it
// through Push. Content is left blank here, since Push knows how to show it. The callbacks get the
// Control's address.
void FormWindow::Build(Control& c, void* grid) {
    using Callback = void (*)(GtkWidget*, Control*);
    // Used by the kinds whose signal needs no further arguments; OnSignal finds out from the kind
    // what to read.
    Callback any = +[](GtkWidget*, Control* control) { control->form->OnSignal(control->id); };
    GtkWidget* w = nullptr;
    switch (c.kind) {
        case FormKind::Label:
        case FormKind::Group:
        case FormKind::Text:
            w = gtk_label_new("");
            gtk_label_set_xalign(GTK_LABEL(w), 0.0f);
            gtk_label_set_selectable(GTK_LABEL(w), c.kind == FormKind::Text);
            break;
        case FormKind::Button:
            w = gtk_button_new_with_label("");
            g_signal_connect(w, "clicked", G_CALLBACK(any), &c);
            break;
        case FormKind::Check:
            w = gtk_check_button_new_with_label("");
            g_signal_connect(w, "toggled", G_CALLBACK(any), &c);
            break;
        case FormKind::Link:
            w = gtk_link_button_new("");
            // The handler opens the page; the widget's own opening is stopped.
            g_signal_connect(w, "activate-link", G_CALLBACK(+[](GtkLinkButton*, Control* control) -> gboolean {
                                 control->form->OnSignal(control->id);
                                 return TRUE;
                             }),
                             &c);
            break;
        case FormKind::Edit:
        case FormKind::Field:
            w = gtk_entry_new();
            gtk_editable_set_editable(GTK_EDITABLE(w), c.kind == FormKind::Edit);
            // Enter in the field presses the default button that Run sets.
            gtk_entry_set_activates_default(GTK_ENTRY(w), TRUE);
            gtk_widget_set_hexpand(w, TRUE);
            break;
        case FormKind::Number:
            w = gtk_spin_button_new_with_range(c.min, c.max, 1);
            // Typed text stays as typed until the field loses the focus or
            // takes Enter, where it is clamped into the range as Value reads
            // it (text that is no number becomes the low end), not dropped.
            gtk_spin_button_set_update_policy(GTK_SPIN_BUTTON(w), GTK_UPDATE_ALWAYS);
            gtk_entry_set_activates_default(GTK_ENTRY(w), TRUE);
            break;
        case FormKind::Radio: {
            // A new radio joins the group through a member that already has a widget; it does not
            // matter which one. Its own widget is not set yet, so it cannot find itself, and the
            // first of a group starts a new one.
            GtkWidget* first = nullptr;
            for (int other : m_order) {
                const Control* o = Find(other);
                if (o->kind == FormKind::Radio && o->group == c.group && o->widget) first = o->widget;
            }
            w = first ? gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(first), "")
                      : gtk_radio_button_new_with_label(nullptr, "");
            g_signal_connect(w, "toggled", G_CALLBACK(any), &c);
            break;
        }
        case FormKind::CheckList:
            w = gtk_scrolled_window_new(nullptr, nullptr);
            gtk_widget_set_size_request(w, 280, 160);
            gtk_widget_set_hexpand(w, TRUE);
            gtk_widget_set_vexpand(w, TRUE);
            gtk_container_add(GTK_CONTAINER(w), gtk_viewport_new(nullptr, nullptr));
            gtk_container_add(GTK_CONTAINER(gtk_bin_get_child(GTK_BIN(w))), gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
            break;
        case FormKind::Colour:
            w = gtk_color_button_new();
            g_signal_connect(w, "color-set", G_CALLBACK(any), &c);
            break;
        case FormKind::Choice:
            w = gtk_combo_box_text_new();
            g_signal_connect(w, "changed", G_CALLBACK(any), &c);
            break;
        case FormKind::List:
            w = gtk_list_box_new();
            gtk_widget_set_size_request(w, 420, 200);
            // Moving the selection is stored without calling the handler; the handler hears of a
            // row only when it is activated, through the second signal.
            g_signal_connect(w, "row-selected", G_CALLBACK(+[](GtkListBox*, GtkListBoxRow* row, Control* control) {
                                 if (!control->form->m_syncing)
                                     control->selection = row ? gtk_list_box_row_get_index(row) : -1;
                             }),
                             &c);
            g_signal_connect(w, "row-activated", G_CALLBACK(+[](GtkListBox*, GtkListBoxRow*, Control* control) {
                                 control->form->OnSignal(control->id);
                             }),
                             &c);
            break;
        case FormKind::Slider:
            // The range here is a placeholder; Push sets the real one.
            w = gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, 0, 1, 1);
            gtk_scale_set_draw_value(GTK_SCALE(w), FALSE);
            gtk_range_set_round_digits(GTK_RANGE(w), 0);
            gtk_widget_set_size_request(w, 200, -1);
            g_signal_connect(w, "value-changed", G_CALLBACK(any), &c);
            break;
        case FormKind::DateTime: {
            w = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
            GtkWidget* dateButton = gtk_menu_button_new();
            c.dateLabel = gtk_label_new("");
            gtk_container_add(GTK_CONTAINER(dateButton), c.dateLabel);
            GtkWidget* popover = gtk_popover_new(dateButton);
            c.calendar = gtk_calendar_new();
            gtk_container_add(GTK_CONTAINER(popover), c.calendar);
            // The popover's content is not reached by the dialog's show_all, so the calendar is
            // shown here.
            gtk_widget_show(c.calendar);
            gtk_menu_button_set_popover(GTK_MENU_BUTTON(dateButton), popover);
            // Choosing a day updates the stored date and the button's label but does not call the
            // handler; the form reads the date when it wants it.
            g_signal_connect(c.calendar, "day-selected", G_CALLBACK(+[](GtkCalendar*, Control* control) {
                                 if (control->form->m_syncing) return;
                                 control->form->Pull(*control);
                                 gtk_label_set_text(GTK_LABEL(control->dateLabel), DateText(control->date).c_str());
                             }),
                             &c);
            gtk_box_pack_start(GTK_BOX(w), dateButton, FALSE, FALSE, 0);
            // Hour, minute and second, in the order Pull and Push use. With wrapping on, stepping
            // up from 59 goes to 0 without carrying into the next field.
            const int limits[3] = {23, 59, 59};
            for (int i = 0; i < 3; ++i) {
                c.spins[i] = gtk_spin_button_new_with_range(0, limits[i], 1);
                gtk_spin_button_set_numeric(GTK_SPIN_BUTTON(c.spins[i]), TRUE);
                gtk_spin_button_set_wrap(GTK_SPIN_BUTTON(c.spins[i]), TRUE);
                gtk_box_pack_start(GTK_BOX(w), c.spins[i], FALSE, FALSE, 0);
                if (i < 2) gtk_box_pack_start(GTK_BOX(w), gtk_label_new(":"), FALSE, FALSE, 0);
            }
            break;
        }
        case FormKind::Bar:
            w = gtk_drawing_area_new();
            gtk_widget_set_size_request(w, c.barWidth, c.barHeight);
            // The spans are laid out on the bar's own size: a wider grid cell
            // must not stretch it with white the spans never reach.
            gtk_widget_set_halign(w, GTK_ALIGN_START);
            gtk_widget_set_valign(w, GTK_ALIGN_CENTER);
            g_signal_connect(w, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, Control* control) -> gboolean {
                                 PaintFills(cr, control->fills, control->barWidth, control->barHeight);
                                 return TRUE;
                             }),
                             &c);
            break;
        case FormKind::Picture: w = gtk_image_new(); break;
    }
    // Set before Push, which does nothing for a control without a widget.
    c.widget = w;
    gtk_grid_attach(GTK_GRID(grid), w, c.place.column, c.place.row, std::max(1, c.place.span), 1);
    Push(c);
}

// Runs the form and returns the result given to End, or -1 when it is already running or no
// display can be opened. It blocks in a nested GTK main loop, so handlers, and forms they open,
// run inside this call.
int FormWindow::Run(void* owner, const std::string& caption, Handler handler) {
    if (m_dialog || !gtk_init_check(nullptr, nullptr)) return -1;
    // A handler passed in serves for this run only and the former one is put back at the end; an
    // empty one leaves the present handler in use.
    Handler before = m_handler;
    if (handler) m_handler = std::move(handler);
    GtkWidget* dialog = gtk_dialog_new();
    gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
    if (owner) gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(owner));
    GtkWidget* box = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    gtk_container_set_border_width(GTK_CONTAINER(box), 12);
    GtkWidget* grid = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
    gtk_grid_set_column_spacing(GTK_GRID(grid), 10);
    gtk_box_pack_start(GTK_BOX(box), grid, TRUE, TRUE, 0);
    // Must be set before Build, because Push asks the dialog whether it is visible.
    m_dialog = dialog;
    m_caption = caption;
    // m_order rather than the map, so widgets are made in the order they were added.
    for (int id : m_order) {
        Control& c = *m_controls[id];
        if (c.place.row >= 0) Build(c, grid);
    }
    // A default button that has no widget or is not a Button is passed over; Enter then has
    // nothing to press.
    if (const Control* button = Find(m_defaultButton); button && button->kind == FormKind::Button && button->widget) {
        gtk_widget_set_can_default(button->widget, TRUE);
        gtk_window_set_default(GTK_WINDOW(dialog), button->widget);
    }
    // Escape and the window's close button are the dialog's own close request.
    g_signal_connect(dialog, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, FormWindow* form) -> gboolean {
                         form->Fire(FORM_CLOSE);
                         // TRUE stops GTK's own handling, which would end gtk_dialog_run. The form
                         // stays open until the handler answers FORM_CLOSE by calling End.
                         return TRUE;
                     }),
                     this);
    gtk_widget_show_all(dialog);
    for (auto& [id, c] : m_controls) {
        if (c->widget && !c->visible) gtk_widget_hide(c->widget);
    }
    // The wish is used up here, so it does not carry over into a later run. The focus is set after
    // the dialog is shown, so it replaces the one GTK chose.
    if (const Control* focus = Find(std::exchange(m_focus, 0)); focus && focus->widget)
        gtk_widget_grab_focus(focus->widget);
    RunningList().push_back(this);
    {
        // A close request that comes this way takes the same path as the window's close button.
        // The object lives just as long as the loop.
        const ModalWindow modal("form", [this] { Fire(FORM_CLOSE); });
        // A handler may have ended the form before it ran (a test, a refused start).
        while (!m_ended && gtk_dialog_run(GTK_DIALOG(dialog)) != kFormEnded) {}
    }
    std::erase(RunningList(), this);
    for (auto& [id, c] : m_controls) {
        // Last chance to read the widgets: it lets Text, Value and Date return what the user typed
        // after Run has returned. With the pointers then cleared, later setters change the stored
        // state alone.
        Pull(*c);
        c->widget = c->calendar = c->dateLabel = nullptr;
        c->spins[0] = c->spins[1] = c->spins[2] = nullptr;
    }
    // Cleared before the dialog is destroyed, so calls made meanwhile, such as End or Focus, do
    // not touch a dialog on its way out.
    m_dialog = nullptr;
    gtk_widget_destroy(dialog);
    m_handler = std::move(before);
    return m_result;
}

// The live list, not a copy: it changes as forms start and end, so take a copy before doing
// something that may run or end one.
const std::vector<FormWindow*>& RunningForms() { return RunningList(); }

}  // namespace plat
