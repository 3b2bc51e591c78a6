// A form's number field in a real window: it shows the value the program set
// and hands back what the user typed, clamped into its range.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "platform/formWindow.h"
#include "platform/realKeys.h"

namespace {

enum { FIELD = 1, OK };
constexpr int kEndedByOk = 1;
constexpr int kHangGuardSeconds = 60;

struct NumberCase {
    const char* what;
    int min, max;
    int set;            // SetValue before the window opens
    int shown;          // the spin button's text and value once open
    const char* typed;  // real keys, or null for none
    bool enter;         // Return after the keys (it presses OK)
    int read;           // Value when the form ends
};

class FormWindowGui : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display"; }
};

TEST_F(FormWindowGui, ANumberShowsItsValueAndHandsBackWhatIsTypedClampedIntoItsRange) {
    const NumberCase cases[] = {
        {"stored step", 1, 30, 10, 10, nullptr, false, 10},
        {"stored opacity", 0, 255, 100, 100, nullptr, false, 100},
        {"stored above the range", 1, 10, 40, 10, nullptr, false, 10},
        {"stored below the range", 1, 10, -3, 1, nullptr, false, 1},
        {"typed, Enter", 0, 255, 100, 100, "200", true, 200},
        {"typed above the range, Enter", 0, 255, 100, 100, "300", true, 255},
        {"typed below the range, Enter", 1, 30, 10, 10, "0", true, 1},
        {"typed, not a number, Enter", 1, 30, 10, 10, "x", true, 1},
        // The program changes another of the field's properties while the
        // typed text is not yet taken: the text stays.
        {"typed, then enabled again", 1, 30, 10, 10, "7", false, 7},
    };
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(c.what);
        plat::FormWindow form;
        form.Add(FIELD, plat::FormKind::Number, {0, 0, 1});
        form.Add(OK, plat::FormKind::Button, {1, 0, 1}, "OK");
        form.SetDefaultButton(OK);
        form.SetSliderRange(FIELD, c.min, c.max, 1);
        form.SetValue(FIELD, c.set);
        struct Driver {
            const NumberCase* c = nullptr;
            plat::FormWindow* form = nullptr;
            std::string shownText;
            int shownValue = -1;
            std::unique_ptr<RealKeys> keys;
            bool guardFired = false;
        } driver;
        driver.c = &c;
        driver.form = &form;
        // Once the window runs: what it shows, then the user's keys.
        g_idle_add(
            +[](gpointer data) -> gboolean {
                auto* d = static_cast<Driver*>(data);
                auto* spin = static_cast<GtkWidget*>(d->form->Widget(FIELD));
                d->shownText = gtk_entry_get_text(GTK_ENTRY(spin));
                d->shownValue = gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(spin));
                if (d->c->typed) d->keys = std::make_unique<RealKeys>(spin, d->c->typed, d->c->enter);
                if (!d->c->enter) {
                    if (d->keys) {
                        EXPECT_TRUE(d->keys->Finish());
                        EXPECT_TRUE(
                            PumpUntil([&] { return d->c->typed == std::string(gtk_entry_get_text(GTK_ENTRY(spin))); }));
                    }
                    d->form->Enable(FIELD, true);
                    d->form->End(kEndedByOk);
                }
                return G_SOURCE_REMOVE;
            },
            &driver);
        const guint guard = g_timeout_add_seconds(
            kHangGuardSeconds,
            +[](gpointer data) -> gboolean {
                auto* d = static_cast<Driver*>(data);
                d->guardFired = true;
                d->form->End(0);
                return G_SOURCE_REMOVE;
            },
            &driver);
        const int result = form.Run(nullptr, "number", [&](int id) {
            if (id == OK) form.End(kEndedByOk);
        });
        if (!driver.guardFired) g_source_remove(guard);
        if (driver.keys) {
            EXPECT_TRUE(driver.keys->Finish());
        }
        EXPECT_EQ(result, kEndedByOk);
        EXPECT_EQ(driver.shownText, std::to_string(c.shown));
        EXPECT_EQ(driver.shownValue, c.shown);
        EXPECT_EQ(form.Value(FIELD), c.read);
    }
}

// The window of a running form takes the keyboard focus, as the desktop
// gives it to a dialog that opens; false when it did not get it.
bool FocusWindowOf(GtkWidget* widget) {
    GtkWidget* window = gtk_widget_get_toplevel(widget);
    if (!PumpUntil([&] { return gtk_widget_get_mapped(window) != FALSE; })) return false;
    // Without a window manager no one else gives it.
    gdk_window_focus(gtk_widget_get_window(window), GDK_CURRENT_TIME);
    return PumpUntil([&] { return gtk_window_has_toplevel_focus(GTK_WINDOW(window)) != FALSE; });
}

// Focus asked for before a run is given as the window opens, and while it
// runs at once; Focused names the control that has it.
TEST_F(FormWindowGui, TheControlAskedForHasTheKeyboardFocus) {
    plat::FormWindow form;
    form.Add(FIELD, plat::FormKind::Edit, {0, 0, 1});
    form.Add(OK, plat::FormKind::Button, {1, 0, 1}, "OK");
    form.Focus(OK);
    EXPECT_EQ(form.Focused(), OK);
    struct Seen {
        plat::FormWindow* form = nullptr;
        bool windowFocused = false;
        bool okHad = false, fieldHad = false;
        int first = -1, second = -1;
    } seen;
    seen.form = &form;
    g_idle_add(
        +[](gpointer data) -> gboolean {
            auto* s = static_cast<Seen*>(data);
            auto* ok = static_cast<GtkWidget*>(s->form->Widget(OK));
            auto* field = static_cast<GtkWidget*>(s->form->Widget(FIELD));
            s->windowFocused = FocusWindowOf(ok);
            s->okHad = PumpUntil([&] { return gtk_widget_has_focus(ok) != FALSE; }, 5);
            s->first = s->form->Focused();
            s->form->Focus(FIELD);
            s->fieldHad = PumpUntil([&] { return gtk_widget_has_focus(field) != FALSE; }, 5);
            s->second = s->form->Focused();
            s->form->End(kEndedByOk);
            return G_SOURCE_REMOVE;
        },
        &seen);
    EXPECT_EQ(form.Run(nullptr, "focus", nullptr), kEndedByOk);
    ASSERT_TRUE(seen.windowFocused);
    EXPECT_TRUE(seen.okHad);
    EXPECT_EQ(seen.first, OK);
    EXPECT_TRUE(seen.fieldHad);
    EXPECT_EQ(seen.second, FIELD);
    EXPECT_EQ(form.Focused(), 0) << "a focus given in a run is not asked for the next";
}

}  // namespace
