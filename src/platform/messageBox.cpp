#include "platform/messageBox.h"

#include <gtk/gtk.h>

namespace plat {
namespace {

std::function<int(const MessageBoxRequest&)>& Answerer() {
  static std::function<int(const MessageBoxRequest&)> answerer;
  return answerer;
}

GtkMessageType MessageTypeOf(UINT type) {
  switch (type & 0xF0) {
    case MB_ICONERROR: return GTK_MESSAGE_ERROR;
    case MB_ICONQUESTION: return GTK_MESSAGE_QUESTION;
    case MB_ICONWARNING: return GTK_MESSAGE_WARNING;
    case MB_ICONINFORMATION: return GTK_MESSAGE_INFO;
    default: return GTK_MESSAGE_OTHER;
  }
}

}  // namespace

int MessageBox(void* owner, const std::string& text, const std::string& caption, UINT type) {
  if (Answerer()) return Answerer()(MessageBoxRequest{text, caption, type});
  if (!gtk_init_check(nullptr, nullptr)) return IDCANCEL;
  GtkWidget* dialog = gtk_message_dialog_new(owner ? GTK_WINDOW(owner) : nullptr, GTK_DIALOG_MODAL,
                                             MessageTypeOf(type), GTK_BUTTONS_NONE, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
  int closeAnswer = IDCANCEL;
  switch (type & 0xF) {
    case MB_OKCANCEL:
      gtk_dialog_add_buttons(GTK_DIALOG(dialog), "OK", IDOK, "キャンセル", IDCANCEL, nullptr);
      gtk_dialog_set_default_response(GTK_DIALOG(dialog), IDOK);
      break;
    case MB_YESNOCANCEL:
      gtk_dialog_add_buttons(GTK_DIALOG(dialog), "はい", IDYES, "いいえ", IDNO, "キャンセル", IDCANCEL, nullptr);
      gtk_dialog_set_default_response(GTK_DIALOG(dialog), IDYES);
      break;
    case MB_YESNO:
      gtk_dialog_add_buttons(GTK_DIALOG(dialog), "はい", IDYES, "いいえ", IDNO, nullptr);
      gtk_dialog_set_default_response(GTK_DIALOG(dialog), IDYES);
      closeAnswer = IDNO;
      break;
    default:
      gtk_dialog_add_buttons(GTK_DIALOG(dialog), "OK", IDOK, nullptr);
      gtk_dialog_set_default_response(GTK_DIALOG(dialog), IDOK);
      closeAnswer = IDOK;
      break;
  }
  int response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  return response > 0 ? response : closeAnswer;
}

void SetMessageBoxAnswerer(std::function<int(const MessageBoxRequest&)> answerer) {
  Answerer() = std::move(answerer);
}

}  // namespace plat
