#include "platform/folderChooser.h"

#include <gtk/gtk.h>

#include <chrono>
#include <utility>

#include "platform/modalWindows.h"

namespace plat {
namespace {

std::function<void(FolderChooserControl&)>& Driver() {
    static std::function<void(FolderChooserControl&)> driver;
    return driver;
}

std::string TakeString(gchar* text) {
    std::string result = text ? text : "";
    g_free(text);
    return result;
}

// The folder OK would return: the selected one, else the one shown.
std::string CurrentChoice(GtkFileChooser* chooser) {
    std::string selected = TakeString(gtk_file_chooser_get_filename(chooser));
    return selected.empty() ? TakeString(gtk_file_chooser_get_current_folder(chooser)) : selected;
}

class Chooser : public FolderChooserControl {
public:
    Chooser(GtkWidget* dialog, const FolderRule& rule) : m_dialog(dialog), m_rule(rule) {}

    // Applies the rule to the current choice. A folder the rule refuses
    // disables OK; any other leaves it as the chooser has it (enabled).
    void Update() {
        std::string folder = CurrentChoice(GTK_FILE_CHOOSER(m_dialog));
        bool allowed = !m_rule || folder.empty() || m_rule(folder);
        gtk_dialog_set_response_sensitive(GTK_DIALOG(m_dialog), GTK_RESPONSE_ACCEPT, allowed);
    }

    bool Select(const std::string& folder) override {
        // The chooser loads folders in the background and may drop a selection
        // made while it loads, so the selection is made again until it holds.
        // Only a hang ends the wait: on a loaded machine the loading took more
        // than two seconds.
        const auto start = std::chrono::steady_clock::now();
        auto nextTry = start;
        while (Selection() != folder && std::chrono::steady_clock::now() < start + std::chrono::seconds(30)) {
            if (std::chrono::steady_clock::now() >= nextTry) {
                if (!gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(m_dialog), folder.c_str())) return false;
                nextTry += std::chrono::milliseconds(250);
            }
            while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
            g_usleep(10000);
        }
        Update();
        return Selection() == folder;
    }
    std::string Selection() override { return CurrentChoice(GTK_FILE_CHOOSER(m_dialog)); }
    bool OkEnabled() override {
        GtkWidget* ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(m_dialog), GTK_RESPONSE_ACCEPT);
        return ok != nullptr && gtk_widget_get_sensitive(ok);
    }
    void Accept() override { gtk_dialog_response(GTK_DIALOG(m_dialog), GTK_RESPONSE_ACCEPT); }
    void Cancel() override { gtk_dialog_response(GTK_DIALOG(m_dialog), GTK_RESPONSE_CANCEL); }

private:
    GtkWidget* m_dialog;
    const FolderRule& m_rule;
};

void OnChoiceChanged(GtkFileChooser*, gpointer data) { static_cast<Chooser*>(data)->Update(); }

// Every chooser shown while a driver is set is driven, each by a copy: a
// driver may set another one meanwhile, or open a chooser of its own.
gboolean RunDriver(gpointer data) {
    const std::function<void(FolderChooserControl&)> driver = Driver();
    if (driver) driver(*static_cast<Chooser*>(data));
    return G_SOURCE_REMOVE;
}

}  // namespace

bool ChooseFolder(void* owner, const std::string& title, const std::string& initialFolder, const FolderRule& rule,
                  std::string* chosen) {
    if (!gtk_init_check(nullptr, nullptr)) return false;
    GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), owner ? GTK_WINDOW(owner) : nullptr,
                                                    GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
                                                    GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);  // file-system folders only
    gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(dialog), TRUE);
    Chooser chooser(dialog, rule);
    if (!initialFolder.empty()) gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(dialog), initialFolder.c_str());
    g_signal_connect(dialog, "selection-changed", G_CALLBACK(OnChoiceChanged), &chooser);
    g_signal_connect(dialog, "current-folder-changed", G_CALLBACK(OnChoiceChanged), &chooser);
    chooser.Update();
    guint driverSource = Driver() ? g_idle_add(RunDriver, &chooser) : 0;
    gint response = GTK_RESPONSE_CANCEL;
    {
        const ModalWindow modal("chooser", [&chooser] { chooser.Cancel(); });
        response = gtk_dialog_run(GTK_DIALOG(dialog));
    }
    if (driverSource != 0) g_source_remove_by_user_data(&chooser);
    bool accepted = false;
    if (response == GTK_RESPONSE_ACCEPT) {
        std::string folder = CurrentChoice(GTK_FILE_CHOOSER(dialog));
        accepted = !folder.empty() && (!rule || rule(folder));
        if (accepted) *chosen = folder;
    }
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    return accepted;
}

void SetFolderChooserDriver(std::function<void(FolderChooserControl&)> driver) { Driver() = std::move(driver); }

}  // namespace plat
