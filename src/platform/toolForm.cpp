/*
 * Keeps the state of a form in Control records looked up by id and mirrors it to GTK widgets while
 * Run shows the form. A setter changes the record first and then calls Refresh, which pushes it to
 * the widget if there is one, so the same calls work with no window open. In the other direction a
 * widget signal goes through FromWidget into the record and, for most kinds of control, on to
 * Command and the form's handler. m_refreshing is set while Refresh writes, so the signals that
 * writing raises are not taken for user input. Run blocks until End is called, then drops the
 * widgets and leaves the records as they stand.
 */
#include "platform/toolForm.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <utility>

namespace plat {
namespace {

// The response End sends to finish Run. GTK's predefined responses are negative, so closing the
// window or pressing Escape cannot be mistaken for it.
constexpr int kEnded = 1;

// Holds the driver for the next form shown; a function-local static, so it exists before its first
// use whatever the order of static initialisation.
std::function<void(ToolForm&)>& Driver() {
  static std::function<void(ToolForm&)> driver;
  return driver;
}

// User data of a signal handler: which control of which form raised it. index is the row within a
// check list, or -1 for a signal of the control itself.
struct Binding {
  ToolForm* form;
  int id;
  int index;
};

// Keeps a run's signal data alive until its widgets are gone.
struct RunState {
  // Signal handlers hold raw pointers to these elements. Appending to a deque leaves existing
  // elements where they are, which a vector would not, and Build appends more during the run.
  std::deque<Binding> bindings;
  // Points at Run's argument, which outlives this because Run blocks.
  const std::function<void()>* onShown;
  ToolForm* form;
};

// Pango markup showing the item's text in its colour: RGB(255, 128, 0) becomes #ff8000, which with
// its terminator fills the eight bytes exactly. The text is escaped so that an ampersand or angle
// bracket in it is shown and does not break the markup.
std::string ColourMarkup(const CheckListItem& item) {
  char colour[8];
  std::snprintf(colour, sizeof colour, "#%02x%02x%02x", GetRValue(item.colour), GetGValue(item.colour),
                GetBValue(item.colour));
  gchar* escaped = g_markup_escape_text(item.text.c_str(), -1);
  std::string markup = std::string("<span foreground=\"") + colour + "\">" + escaped + "</span>";
  g_free(escaped);
  return markup;
}

}  // namespace

ToolForm::ToolForm(std::string caption, std::vector<ControlSpec> controls) : m_caption(std::move(caption)) {
  for (auto& spec : controls) {
    // Run creates the widgets in this order, which is the order the caller listed them in.
    m_order.push_back(spec.id);
    Control control;
    // Copied before spec is moved from on the next line.
    control.text = spec.text;
    control.spec = std::move(spec);
    m_controls.emplace(control.spec.id, std::move(control));
  }
}

ToolForm::~ToolForm() = default;

// An id the form does not have throws std::out_of_range, so every accessor below needs a known id.
ToolForm::Control& ToolForm::At(int id) { return m_controls.at(id); }
const ToolForm::Control& ToolForm::At(int id) const { return m_controls.at(id); }

void ToolForm::SetText(int id, const std::string& text) {
  Control& c = At(id);
  c.text = text;
  Refresh(c);
}
std::string ToolForm::Text(int id) const { return At(id).text; }

// Takes the bounds in either order: 10 and 3 give low 3 and high 10. The stored text is not
// clamped here; Number does that when it is read.
void ToolForm::SetNumberRange(int id, int low, int high) {
  Control& c = At(id);
  c.low = std::min(low, high);
  c.high = std::max(low, high);
  Refresh(c);
}

void ToolForm::NumberRange(int id, int* low, int* high) const {
  *low = At(id).low;
  *high = At(id).high;
}

void ToolForm::SetNumber(int id, int value) { SetText(id, std::to_string(value)); }

// Reads the leading integer of the text and clamps it. With a range of 1 to 99, "250" gives 99,
// "12abc" gives 12 and text without a number gives 1. The clamp is done on the long, before
// narrowing, so a huge number ends at a bound and does not wrap.
int ToolForm::Number(int id) const {
  const Control& c = At(id);
  char* end = nullptr;
  const long value = std::strtol(c.text.c_str(), &end, 10);
  if (end == c.text.c_str()) return c.low;
  return static_cast<int>(std::clamp<long>(value, c.low, c.high));
}

void ToolForm::SetChecked(int id, bool checked) {
  Control& c = At(id);
  c.checked = checked;
  // GTK switches off the rest of the group by itself, but its signals are ignored during Refresh
  // and there may be no window, so the other records are cleared here.
  if (checked && c.spec.kind == ControlKind::Radio) {
    for (auto& [otherId, other] : m_controls) {
      if (otherId != id && other.spec.kind == ControlKind::Radio && other.spec.group == c.spec.group)
        other.checked = false;
    }
  }
  Refresh(c);
}
bool ToolForm::Checked(int id) const { return At(id).checked; }

void ToolForm::SetEnabled(int id, bool enabled) {
  Control& c = At(id);
  c.enabled = enabled;
  Refresh(c);
}
bool ToolForm::Enabled(int id) const { return At(id).enabled; }

void ToolForm::SetVisible(int id, bool visible) {
  Control& c = At(id);
  c.visible = visible;
  Refresh(c);
}
bool ToolForm::Visible(int id) const { return At(id).visible; }

void ToolForm::SetColour(int id, COLORREF colour) {
  Control& c = At(id);
  c.colour = colour;
  Refresh(c);
}
COLORREF ToolForm::Colour(int id) const { return At(id).colour; }

void ToolForm::SetChoices(int id, const std::vector<std::string>& choices) {
  Control& c = At(id);
  c.choices = choices;
  // An old index would point into a different list.
  c.selection = -1;
  Refresh(c);
}
std::vector<std::string> ToolForm::Choices(int id) const { return At(id).choices; }

void ToolForm::SetSelection(int id, int index) {
  Control& c = At(id);
  // An index out of range means no selection, which GTK also writes as -1: with three choices, 2
  // is kept and 3 becomes -1.
  c.selection = index >= 0 && index < static_cast<int>(c.choices.size()) ? index : -1;
  Refresh(c);
}
int ToolForm::Selection(int id) const { return At(id).selection; }

void ToolForm::SetItems(int id, const std::vector<CheckListItem>& items) {
  Control& c = At(id);
  c.items = items;
  Refresh(c);
}
const std::vector<CheckListItem>& ToolForm::Items(int id) const { return At(id).items; }

void ToolForm::SetItemChecked(int id, int index, bool checked) {
  Control& c = At(id);
  if (index < 0 || index >= static_cast<int>(c.items.size())) return;
  c.items[static_cast<size_t>(index)].checked = checked;
  Refresh(c);
}

// Runs the handler synchronously; it may change controls or call End before this returns.
void ToolForm::Command(int id) {
  if (m_handler) m_handler(id);
}

// Press and the User methods act as the user would, with or without a window: a disabled control
// ignores them, and otherwise the record changes before the handler hears of it.
void ToolForm::Press(int id) {
  if (At(id).enabled) Command(id);
}

void ToolForm::UserSetChecked(int id, bool checked) {
  if (!At(id).enabled) return;
  SetChecked(id, checked);
  Command(id);
}

void ToolForm::UserSetItemChecked(int id, int index, bool checked) {
  if (!At(id).enabled) return;
  SetItemChecked(id, index, checked);
  Command(id);
}

// No Command follows, just as typing into the widget raises none. The text is kept as given, even
// out of range.
void ToolForm::UserSetNumberText(int id, const std::string& text) {
  if (At(id).enabled) SetText(id, text);
}

void ToolForm::UserSetText(int id, const std::string& text) {
  if (At(id).enabled) SetText(id, text);
}

void ToolForm::UserSelect(int id, int index) {
  if (!At(id).enabled) return;
  SetSelection(id, index);
  Command(id);
}

void ToolForm::UserEscape() { Command(FORM_ESCAPE); }

// Pushes the whole record to its widget, whichever part of it changed. Does nothing outside Run,
// when widget is null.
void ToolForm::Refresh(Control& c) {
  if (!c.widget) return;
  m_refreshing = true;
  GtkWidget* w = GTK_WIDGET(c.widget);
  switch (c.spec.kind) {
    case ControlKind::Label:
      gtk_label_set_text(GTK_LABEL(w), c.text.c_str());
      break;
    case ControlKind::Edit:
    case ControlKind::ReadOnlyEdit:
      // Equal text is left alone, so the caret and selection stay where they are.
      if (c.text != gtk_entry_get_text(GTK_ENTRY(w))) gtk_entry_set_text(GTK_ENTRY(w), c.text.c_str());
      break;
    case ControlKind::Number:
      // The range goes first, because setting it can clamp the value and rewrite the entry; the
      // text from the record is then put back.
      gtk_spin_button_set_range(GTK_SPIN_BUTTON(w), c.low, c.high);
      if (c.text != gtk_entry_get_text(GTK_ENTRY(w))) gtk_entry_set_text(GTK_ENTRY(w), c.text.c_str());
      break;
    case ControlKind::Check:
    case ControlKind::Radio:
      gtk_button_set_label(GTK_BUTTON(w), c.text.c_str());
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w), c.checked);
      break;
    case ControlKind::Button:
      gtk_button_set_label(GTK_BUTTON(w), c.text.c_str());
      break;
    case ControlKind::Choice:
      // Emptying the list loses the active entry, so the selection is set again last. Without
      // m_refreshing the signals in between would write -1 into the record.
      gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(w));
      for (const auto& choice : c.choices) gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(w), choice.c_str());
      gtk_combo_box_set_active(GTK_COMBO_BOX(w), c.selection);
      break;
    case ControlKind::CheckList: {
      Build();  // a different number of items makes the rows again
      // The scrolled window holds a viewport, which holds the box of rows.
      GtkWidget* box = gtk_bin_get_child(GTK_BIN(gtk_bin_get_child(GTK_BIN(w))));
      GList* rows = box ? gtk_container_get_children(GTK_CONTAINER(box)) : nullptr;
      size_t index = 0;
      for (GList* row = rows; row && index < c.items.size(); row = row->next, ++index) {
        GtkWidget* check = GTK_WIDGET(row->data);
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(check), c.items[index].checked);
        gtk_label_set_markup(GTK_LABEL(gtk_bin_get_child(GTK_BIN(check))), ColourMarkup(c.items[index]).c_str());
      }
      g_list_free(rows);
      break;
    }
    case ControlKind::Colour: {
      GdkRGBA rgba{GetRValue(c.colour) / 255.0, GetGValue(c.colour) / 255.0, GetBValue(c.colour) / 255.0, 1.0};
      gtk_color_chooser_set_rgba(GTK_COLOR_CHOOSER(w), &rgba);
      break;
    }
  }
  gtk_widget_set_sensitive(w, c.enabled);
  gtk_widget_set_visible(w, c.visible);
  m_refreshing = false;
}

// Copies what the user changed into the record. Kinds not listed have nothing to read back here;
// check list rows have their own handler in Build.
void ToolForm::FromWidget(Control& c) {
  if (!c.widget || m_refreshing) return;
  GtkWidget* w = GTK_WIDGET(c.widget);
  switch (c.spec.kind) {
    case ControlKind::Edit:
    case ControlKind::Number:
      c.text = gtk_entry_get_text(GTK_ENTRY(w));
      break;
    case ControlKind::Check:
    case ControlKind::Radio:
      c.checked = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w));
      break;
    case ControlKind::Choice:
      c.selection = gtk_combo_box_get_active(GTK_COMBO_BOX(w));
      break;
    case ControlKind::Colour: {
      GdkRGBA rgba{};
      gtk_color_chooser_get_rgba(GTK_COLOR_CHOOSER(w), &rgba);
      // Adding a half rounds to the nearest step; plain truncation could turn 128, stored as
      // 128/255, into 127.
      c.colour = RGB(int(rgba.red * 255 + 0.5), int(rgba.green * 255 + 0.5), int(rgba.blue * 255 + 0.5));
      break;
    }
    default:
      break;
  }
}

void ToolForm::Build() {
  // Check lists are rebuilt in place when their item count changes; the
  // rest of the window is made once per run (see Run).
  for (auto& [id, c] : m_controls) {
    if (c.spec.kind != ControlKind::CheckList || !c.widget) continue;
    GtkWidget* viewport = gtk_bin_get_child(GTK_BIN(c.widget));
    GtkWidget* old = gtk_bin_get_child(GTK_BIN(viewport));
    if (old) {
      GList* rows = gtk_container_get_children(GTK_CONTAINER(old));
      const bool same = g_list_length(rows) == c.items.size();
      g_list_free(rows);
      // With an equal count the rows and their handlers stay, and Refresh updates their text and
      // ticks.
      if (same) continue;
    }
    if (old) gtk_widget_destroy(old);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    auto* state = static_cast<RunState*>(g_object_get_data(G_OBJECT(c.widget), "travisk-run"));
    for (size_t i = 0; i < c.items.size(); ++i) {
      GtkWidget* check = gtk_check_button_new_with_label("");
      gtk_label_set_markup(GTK_LABEL(gtk_bin_get_child(GTK_BIN(check))), ColourMarkup(c.items[i]).c_str());
      // Set before the handler is connected: Run calls Build outside Refresh, and the initial tick
      // would otherwise reach the form's handler as a click.
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(check), c.items[i].checked);
      gtk_widget_set_size_request(check, -1, 18);
      state->bindings.push_back({this, id, static_cast<int>(i)});
      g_signal_connect(check, "toggled", G_CALLBACK(+[](GtkToggleButton* b, Binding* bind) {
                         ToolForm* form = bind->form;
                         if (form->m_refreshing) return;
                         Control& list = form->At(bind->id);
                         if (bind->index < static_cast<int>(list.items.size()))
                           list.items[static_cast<size_t>(bind->index)].checked = gtk_toggle_button_get_active(b);
                         form->Command(bind->id);
                       }),
                       &state->bindings.back());
      gtk_box_pack_start(GTK_BOX(box), check, FALSE, FALSE, 0);
    }
    gtk_container_add(GTK_CONTAINER(viewport), box);
    // The dialog may be on screen already, and widgets added later start hidden.
    gtk_widget_show_all(box);
  }
}

// Returns the value given to End, or -1 at once when the form is already running or GTK cannot be
// initialised.
int ToolForm::Run(void* owner, const std::function<void()>& onShown) {
  if (m_window || !gtk_init_check(nullptr, nullptr)) return -1;
  m_result = -1;
  // Lives on the stack: the dialog and its handlers are destroyed before Run returns.
  RunState state{{}, &onShown, this};
  GtkWidget* dialog = gtk_dialog_new();
  gtk_window_set_title(GTK_WINDOW(dialog), m_caption.c_str());
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  if (owner) gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(owner));
  GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  gtk_container_set_border_width(GTK_CONTAINER(area), 10);
  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 8);
  gtk_box_pack_start(GTK_BOX(area), grid, TRUE, TRUE, 0);
  std::map<int, GSList*> radioGroups;
  for (int id : m_order) {
    Control& c = At(id);
    GtkWidget* w = nullptr;
    Binding* bind = &state.bindings.emplace_back(Binding{this, id, -1});
    switch (c.spec.kind) {
      case ControlKind::Label:
        w = gtk_label_new(c.text.c_str());
        gtk_label_set_xalign(GTK_LABEL(w), 0.0f);
        break;
      case ControlKind::Edit:
      case ControlKind::ReadOnlyEdit:
        w = gtk_entry_new();
        gtk_editable_set_editable(GTK_EDITABLE(w), c.spec.kind == ControlKind::Edit);
        gtk_widget_set_hexpand(w, TRUE);
        g_signal_connect(w, "changed", G_CALLBACK(+[](GtkEditable*, Binding* b) {
                           b->form->FromWidget(b->form->At(b->id));
                         }),
                         bind);
        break;
      case ControlKind::Number:
        w = gtk_spin_button_new_with_range(c.low, std::max(c.low, c.high), 1);
        // Typed text stays as typed until the field loses the focus, where
        // it is clamped into the range like the up-down buddy it stands for.
        gtk_spin_button_set_update_policy(GTK_SPIN_BUTTON(w), GTK_UPDATE_IF_VALID);
        g_signal_connect(w, "changed", G_CALLBACK(+[](GtkEditable*, Binding* b) {
                           b->form->FromWidget(b->form->At(b->id));
                         }),
                         bind);
        g_signal_connect(w, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, Binding* b) -> gboolean {
                           // Rewrites the text as the clamped number; with a range of 1 to 99, a
                           // typed 250 becomes 99. Returning FALSE lets GTK do its own focus
                           // handling.
                           b->form->SetNumber(b->id, b->form->Number(b->id));
                           return FALSE;
                         }),
                         bind);
        break;
      case ControlKind::Check:
      case ControlKind::Radio:
        if (c.spec.kind == ControlKind::Check) {
          w = gtk_check_button_new_with_label(c.text.c_str());
        } else {
          w = gtk_radio_button_new_with_label(radioGroups[c.spec.group], c.text.c_str());
          // Fetched again after each button, since joining a group changes the head of its list.
          // The first button of a group passes null, which starts a new one.
          radioGroups[c.spec.group] = gtk_radio_button_get_group(GTK_RADIO_BUTTON(w));
        }
        g_signal_connect(w, "toggled", G_CALLBACK(+[](GtkToggleButton* t, Binding* b) {
                           ToolForm* form = b->form;
                           if (form->m_refreshing) return;
                           form->FromWidget(form->At(b->id));
                           // A click on a radio button toggles two of them. Both records are
                           // updated, but the one going off reports no command, so the handler is
                           // called once.
                           if (form->At(b->id).spec.kind == ControlKind::Radio && !gtk_toggle_button_get_active(t))
                             return;
                           form->Command(b->id);
                         }),
                         bind);
        break;
      case ControlKind::Button:
        w = gtk_button_new_with_label(c.text.c_str());
        g_signal_connect(w, "clicked", G_CALLBACK(+[](GtkButton*, Binding* b) { b->form->Command(b->id); }), bind);
        break;
      case ControlKind::Choice:
        w = gtk_combo_box_text_new();
        g_signal_connect(w, "changed", G_CALLBACK(+[](GtkComboBox*, Binding* b) {
                           if (b->form->m_refreshing) return;
                           b->form->FromWidget(b->form->At(b->id));
                           b->form->Command(b->id);
                         }),
                         bind);
        break;
      case ControlKind::CheckList:
        w = gtk_scrolled_window_new(nullptr, nullptr);
        gtk_widget_set_size_request(w, 280, 160);
        gtk_widget_set_hexpand(w, TRUE);
        gtk_widget_set_vexpand(w, TRUE);
        gtk_container_add(GTK_CONTAINER(w), gtk_viewport_new(nullptr, nullptr));
        g_object_set_data(G_OBJECT(w), "travisk-run", &state);
        break;
      case ControlKind::Colour:
        w = gtk_color_button_new();
        g_signal_connect(w, "color-set", G_CALLBACK(+[](GtkColorButton*, Binding* b) {
                           b->form->FromWidget(b->form->At(b->id));
                           b->form->Command(b->id);
                         }),
                         bind);
        break;
    }
    c.widget = w;
    gtk_grid_attach(GTK_GRID(grid), w, c.spec.column, c.spec.row, std::max(1, c.spec.span), 1);
  }
  m_window = dialog;
  gtk_widget_show_all(dialog);
  Build();
  // After gtk_widget_show_all, which would show again any control Refresh had hidden.
  for (auto& [id, c] : m_controls) Refresh(c);
  // Returning true keeps GTK from destroying the window, which Run does itself at the end.
  g_signal_connect(dialog, "delete-event", G_CALLBACK(gtk_true), nullptr);
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, RunState* s) {
                     // Left to go on to gtk_dialog_run, which then returns. Other responses are
                     // stopped below, so Escape closes the form only if the handler calls End.
                     if (response == kEnded) return;
                     // Escape and the window's close are the dialog's to answer.
                     g_signal_stop_emission_by_name(d, "response");
                     s->form->Command(FORM_ESCAPE);
                   }),
                   &state);
  guint shown = g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* s = static_cast<RunState*>(data);
        if (*s->onShown) (*s->onShown)();
        if (s->form->m_window) {
          // Emptied before the call, so the driver serves one form, and a form opened from inside
          // it does not get the same driver again.
          if (auto driver = std::exchange(Driver(), nullptr)) driver(*s->form);
        }
        return G_SOURCE_REMOVE;
      },
      &state, nullptr);
  while (m_window && gtk_dialog_run(GTK_DIALOG(dialog)) != kEnded) {
  }
  // If End came before the idle callback ran, it would later use the state of a finished run.
  // Looking it up first allows for its having run and gone.
  if (GSource* pending = g_main_context_find_source_by_id(nullptr, shown)) g_source_destroy(pending);
  m_window = nullptr;
  // Cleared before the widgets are destroyed, so a signal raised by the teardown makes Refresh and
  // FromWidget return at once.
  for (auto& [id, c] : m_controls) c.widget = nullptr;
  gtk_widget_destroy(dialog);
  return m_result;
}

// Only asks the loop to stop: the widgets last until control is back in Run. Without a window it
// just stores the result, which the next Run resets to -1.
void ToolForm::End(int result) {
  m_result = result;
  if (m_window) gtk_dialog_response(GTK_DIALOG(m_window), kEnded);
}

// Replaces a driver still waiting; an empty function removes it.
void SetToolFormDriver(std::function<void(ToolForm&)> driver) { Driver() = std::move(driver); }

}  // namespace plat
