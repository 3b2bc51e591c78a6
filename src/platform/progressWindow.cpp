/*
 * Puts up a modal GTK dialog with a progress bar and blocks in a nested main loop until told to
 * stop. Run builds the widgets, publishes them in m_dialog and m_bar and then loops; callbacks
 * dispatched by that loop move the bar through SetFraction and finish through End. End only sends
 * a response: Run itself leaves the loop, clears both pointers and destroys the dialog. While no
 * Run is active both pointers are null, and the other methods do nothing or give 0.
 */
#include "platform/progressWindow.h"

#include <gtk/gtk.h>

#include "platform/modalWindows.h"

namespace plat {
namespace {
// GTK's own response ids are negative, so a positive one cannot be mistaken for Cancel or a close.
constexpr int kProgressEnded = 1;
// Lives on Run's stack and points at the caller's callbacks, so nothing may use it after Run
// returns.
struct Hooks {
    const std::function<void()>* onShown;
    const std::function<void()>* onCancel;
    bool cancelEnabled;
};
}  // namespace

bool ProgressWindow::Run(void* owner, const Texts& texts, bool cancelEnabled, const std::function<void()>& onShown,
                         const std::function<void()>& onCancel) {
    if (m_dialog || !gtk_init_check(nullptr, nullptr)) return false;
    GtkWidget* dialog = gtk_dialog_new();
    gtk_window_set_title(GTK_WINDOW(dialog), texts.caption.c_str());
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
    gtk_window_set_deletable(GTK_WINDOW(dialog), FALSE);
    if (owner) gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(owner));
    GtkWidget* box = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    gtk_container_set_border_width(GTK_CONTAINER(box), 12);
    gtk_box_set_spacing(GTK_BOX(box), 10);
    GtkWidget* label = gtk_label_new(texts.message.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    GtkWidget* bar = gtk_progress_bar_new();
    gtk_widget_set_size_request(bar, 320, -1);
    gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
    GtkWidget* cancel = gtk_dialog_add_button(GTK_DIALOG(dialog), texts.cancel.c_str(), GTK_RESPONSE_CANCEL);
    gtk_widget_set_sensitive(cancel, cancelEnabled);
    gtk_widget_show_all(dialog);

    Hooks hooks{&onShown, &onCancel, cancelEnabled};
    // The cancel button, Escape and the window system's close become a cancel
    // request, never a close.
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, Hooks* h) {
                         // End's response goes on to the handler gtk_dialog_run connects after
                         // this one, which quits its loop. Other responses are stopped here, so
                         // that handler never sees them.
                         if (response == kProgressEnded) return;
                         g_signal_stop_emission_by_name(d, "response");
                         if (h->cancelEnabled) (*h->onCancel)();
                     }),
                     &hooks);
    g_signal_connect(dialog, "delete-event", G_CALLBACK(gtk_true), nullptr);
    m_dialog = dialog;
    m_bar = bar;
    // Queued rather than called here, so onShown runs from the main loop with m_dialog and m_bar
    // set, and may already call SetFraction or End.
    guint shownSource = g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* h = static_cast<Hooks*>(data);
            if (*h->onShown) (*h->onShown)();
            return G_SOURCE_REMOVE;
        },
        &hooks, nullptr);
    {
        const ModalWindow modal("progress", [&hooks] {
            if (hooks.cancelEnabled) (*hooks.onCancel)();
        });
        while (gtk_dialog_run(GTK_DIALOG(dialog)) != kProgressEnded && m_dialog) {}
    }
    // An End before the window came up leaves the idle call pending on hooks
    // that are about to go.
    if (GSource* pending = g_main_context_find_source_by_id(nullptr, shownSource)) g_source_destroy(pending);
    // Cleared before the destroy, so a call arriving during it finds no widget to touch.
    m_dialog = nullptr;
    m_bar = nullptr;
    gtk_widget_destroy(dialog);
    return true;
}

void ProgressWindow::SetFraction(double fraction) {
    if (m_bar) gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(m_bar), fraction);
}

double ProgressWindow::Fraction() const { return m_bar ? gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(m_bar)) : 0.0; }

void ProgressWindow::End() {
    // This only makes gtk_dialog_run quit; the window lives on until control is back in Run.
    if (m_dialog) gtk_dialog_response(GTK_DIALOG(m_dialog), kProgressEnded);
}

}  // namespace plat
