// The debug window as the user sees it: its caption, its buttons, the drive
// chooser of OPEN and the field of the folder listed.
#include "tools/debugDialog.h"

#include "../recording/fat/fatImageFixture.h"
#include "platform/folderChooser.h"
#include "recording/fat/fatFile.h"
#include "recording/fat/logImage.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

namespace {

using namespace fatfix;

// The title of the folder chooser on the screen now, or "".
std::string ShownChooserTitle() {
    std::string title;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
            title = gtk_window_get_title(GTK_WINDOW(w->data));
    g_list_free(windows);
    return title;
}

class DebugDialogGui : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display";
        setenv("GSETTINGS_BACKEND", "memory", 0);  // the chooser's own settings stay in the test
        ASSERT_EQ(MountLogImage(card_.WideRoot().c_str()), '0');
        ASSERT_EQ(FormatLogImage(), 1);
        ASSERT_EQ(FatMakeDir(L"0:\\DATA"), FAT_OK);
        UnmountLogImage();
    }
    void TearDown() override {
        plat::SetFolderChooserDriver(nullptr);
        UnmountLogImage();
    }
    CardDir card_{kCardImageBytes};
};

// OPEN asks for the drive in a chooser of its own title; a cancel opens
// nothing, a chosen card lists the root of its image.
TEST_F(DebugDialogGui, OpenChoosesTheDriveOfTheImage) {
    CDebugDialog dialog(nullptr, {});
    for (const bool accept : {false, true}) {
        SCOPED_TRACE(accept ? "chosen" : "cancelled");
        std::string title;
        plat::SetFolderChooserDriver([&](plat::FolderChooserControl& chooser) {
            title = ShownChooserTitle();
            EXPECT_TRUE(chooser.Select(card_.Root()));
            if (accept) chooser.Accept();
            else chooser.Cancel();
        });
        EXPECT_EQ(dialog.OpenChosenImage(), accept);
        EXPECT_EQ(title, "ドライブを選択しろ");
        EXPECT_EQ(dialog.CurrentDirectory(), accept ? L"0:" : L"");
        EXPECT_EQ(dialog.Entries().empty(), !accept);
    }
}

// The window's caption and the labels of its buttons in their order; the
// folder listed shows in its own field.
TEST_F(DebugDialogGui, TheWindowShowsItsCaptionButtonsAndFolder) {
    plat::DebugWindow window;
    ASSERT_TRUE(window.Open(nullptr, DEBUG_TEXT_WINDOW_CAPTION, DebugWindowButtons(), {}));
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window.Native())), "KOV DEBUG WINDOW");
    std::vector<std::string> labels;
    std::function<void(GtkWidget*)> walk = [&](GtkWidget* widget) {
        if (GTK_IS_BUTTON(widget) && gtk_button_get_label(GTK_BUTTON(widget)))
            labels.push_back(gtk_button_get_label(GTK_BUTTON(widget)));
        if (GTK_IS_CONTAINER(widget)) {
            GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
            for (GList* c = children; c; c = c->next) walk(GTK_WIDGET(c->data));
            g_list_free(children);
        }
    };
    walk(GTK_WIDGET(window.Native()));
    EXPECT_EQ(labels, (std::vector<std::string>{">", "OPEN", "FILE", "DIR", "DEL", "HIGH", "NORMAL", "LOW"}));
    window.SetCurrentDirectory("0:\\DATA");
    EXPECT_EQ(window.CurrentDirectory(), "0:\\DATA");
    window.Close();
    EXPECT_EQ(window.CurrentDirectory(), "");
}

}  // namespace
