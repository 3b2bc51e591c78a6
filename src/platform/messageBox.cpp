/*
 * Shows modal GTK boxes and turns the button pressed into a Windows-style answer or a button
 * index. MessageBox and ChoiceBox first offer the request to the answerer, if one is set, and
 * otherwise pass a list of labels and answers to RunBox. RunBox builds the dialog, runs it and
 * maps the response back, with closeAnswer standing for everything that is not a button.
 */
#include "platform/messageBox.h"

#include <gtk/gtk.h>

#include <utility>

#include "platform/modalWindows.h"

namespace plat {
namespace {

// A local static is built on first use, so an answerer can be set at any point of start-up; the
// reference lets the setter replace it.
std::function<int(const MessageBoxRequest&)>& Answerer() {
    static std::function<int(const MessageBoxRequest&)> answerer;
    return answerer;
}

GtkMessageType MessageTypeOf(UINT type) {
    // The icon sits in the second hex digit and the button set in the lowest: 0x24 gives 0x20, a
    // question, here and 0x4, yes/no, in MessageBox.
    switch (type & 0xF0) {
        case MB_ICONERROR: return GTK_MESSAGE_ERROR;
        case MB_ICONQUESTION: return GTK_MESSAGE_QUESTION;
        case MB_ICONWARNING: return GTK_MESSAGE_WARNING;
        case MB_ICONINFORMATION: return GTK_MESSAGE_INFO;
        default: return GTK_MESSAGE_OTHER;
    }
}

// Responses are the answers themselves, kept apart from GTK's own negative
// responses (closing, Escape) by an offset.
constexpr int kResponseBase = 1000;

// Runs one modal box; buttons are (label, answer), the first the default.
int RunBox(void* owner, const std::string& text, const std::string& caption, GtkMessageType kind,
           const std::vector<std::pair<std::string, int>>& buttons, int closeAnswer) {
    if (!gtk_init_check(nullptr, nullptr)) return closeAnswer;
    GtkWidget* dialog = gtk_message_dialog_new(owner ? GTK_WINDOW(owner) : nullptr, GTK_DIALOG_MODAL, kind,
                                               GTK_BUTTONS_NONE, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
    for (const auto& [label, answer] : buttons) {
        // IDYES, 6, goes in as 1006 and comes back as 6, while GTK's own responses are negative
        // and fall below the base.
        gtk_dialog_add_button(GTK_DIALOG(dialog), label.c_str(), kResponseBase + answer);
    }
    if (!buttons.empty()) gtk_dialog_set_default_response(GTK_DIALOG(dialog), kResponseBase + buttons.front().second);
    int response = GTK_RESPONSE_DELETE_EVENT;
    {
        // The callback holds the raw dialog pointer, so modal has to leave scope before the dialog
        // is destroyed. The response it sends counts as closing the box.
        const ModalWindow modal("box",
                                [dialog] { gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT); });
        response = gtk_dialog_run(GTK_DIALOG(dialog));
    }
    gtk_widget_destroy(dialog);
    return response >= kResponseBase ? response - kResponseBase : closeAnswer;
}

}  // namespace

int MessageBox(void* owner, const std::string& text, const std::string& caption, UINT type) {
    if (Answerer()) return Answerer()(MessageBoxRequest{text, caption, type, {}});
    // Tested ahead of RunBox, which would answer with closeAnswer: IDNO for a yes/no box instead
    // of IDCANCEL.
    if (!gtk_init_check(nullptr, nullptr)) return IDCANCEL;
    switch (type & 0xF) {
        case MB_OKCANCEL:
            return RunBox(owner, text, caption, MessageTypeOf(type), {{"OK", IDOK}, {"キャンセル", IDCANCEL}},
                          IDCANCEL);
        case MB_YESNOCANCEL:
            return RunBox(owner, text, caption, MessageTypeOf(type),
                          {{"はい", IDYES}, {"いいえ", IDNO}, {"キャンセル", IDCANCEL}}, IDCANCEL);
        case MB_YESNO:
            return RunBox(owner, text, caption, MessageTypeOf(type), {{"はい", IDYES}, {"いいえ", IDNO}}, IDNO);
        default: return RunBox(owner, text, caption, MessageTypeOf(type), {{"OK", IDOK}}, IDOK);
    }
}

int ChoiceBox(void* owner, const std::string& text, const std::string& caption, const std::vector<std::string>& buttons,
              int escapeAnswer) {
    if (Answerer()) return Answerer()(MessageBoxRequest{text, caption, MB_ICONQUESTION, buttons});
    std::vector<std::pair<std::string, int>> numbered;
    // The answer is the position, so the first label is 0 and also the default button.
    for (size_t i = 0; i < buttons.size(); ++i) numbered.emplace_back(buttons[i], int(i));
    return RunBox(owner, text, caption, GTK_MESSAGE_QUESTION, numbered, escapeAnswer);
}

void SetMessageBoxAnswerer(std::function<int(const MessageBoxRequest&)> answerer) { Answerer() = std::move(answerer); }

}  // namespace plat
