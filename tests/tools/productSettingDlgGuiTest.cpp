// The settings editor's real window: widgets changed and pressed as a user
// would, read back through the dialog.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>

#include "../platform/mainLoopPump.h"
#include "platform/fakeCardDevice.h"
#include "testSupport.h"
#include "tools/productSettingDlg.h"
#include "tools/sdConfigKt470.h"
#include "tools/versionInfoDlg.h"

namespace fs = std::filesystem;

namespace {

class DialogGui : public ::testing::Test {
protected:
    // A failed assertion in SetUp keeps the test body from running, so no widget is touched
    // without a display.
    void SetUp() override { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display"; }
    void TearDown() override { plat::SetMessageBoxAnswerer(nullptr); }
};

TEST_F(DialogGui, SettingsEditorSavesWhatTheWidgetsShow) {
    TempFolder temp{"travisk-settingsgui-"};
    const std::string card = (temp.Path() / "card").string();
    fs::create_directories(card + "/config");
    FakeCardDevice device(card, true, true);
    KOV_CConfigKt470 config(std::wstring(card.begin(), card.end()).c_str(), device, "");
    CProductSettingKt470Dlg dialog;
    dialog.SetConfig(&config);
    plat::SetMessageBoxAnswerer([](const plat::MessageBoxRequest&) { return plat::IDYES; });
    // DoModal does not return while the window is open, so the user's part is a function called
    // from its message loop. It works on real widgets, and their signals have to reach the
    // dialog's handlers without help.
    plat::MessageTarget driver = plat::AddMessageTarget([&](UINT, WPARAM, LPARAM) {
        plat::FormWindow& form = dialog.Form();
        // Row 3 of the list is the value 18000 in the saved file.
        gtk_combo_box_set_active(GTK_COMBO_BOX(form.Widget(SETTING_FPS)), 3);
        gtk_range_set_value(GTK_RANGE(form.Widget(SETTING_ACC_Y)), 33);
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(form.Widget(SETTING_CLOCK_BOX)), TRUE);
        // The slider counts tenths, so 33 reads 3.3 G.
        EXPECT_EQ(form.Text(1198), "3.3 G");
        EXPECT_TRUE(form.Enabled(SETTING_CLOCK));
        gtk_button_clicked(GTK_BUTTON(form.Widget(SETTING_SAVE)));
        return LRESULT(0);
    });
    // Posted before DoModal, so that the message is waiting when the loop starts.
    plat::PostAppMessage(driver, WM_NULL, 0, 0);
    // The editor ends with this code even after a successful save; the files below show that the
    // save took place.
    EXPECT_EQ(dialog.DoModal(), plat::IDCANCEL);
    // The function refers to this test's local variables, so it must be removed before they go.
    plat::RemoveMessageTarget(driver);
    const std::string saved = ReadFile(card + "/config/pcset.ini");
    EXPECT_NE(saved.find("FPS=18000\r\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("CSACCSENY=33\r\n"), std::string::npos) << saved;
    // The clock goes to a file of its own, not into the settings.
    EXPECT_TRUE(fs::exists(card + "/config/time.ini"));
}

TEST_F(DialogGui, VersionDialogTextsAndLinks) {
    TempFolder temp{"travisk-versiongui-"};
    const std::string card = (temp.Path() / "card").string();
    fs::create_directories(card + "/config");
    KOV_CConfigKt470 config(std::wstring(card.begin(), card.end()).c_str());
    CVersionInfoDlg dialog;
    dialog.SetConfig(&config);
    std::vector<std::string> opened;
    // Keeps the page in a list instead of opening a browser.
    dialog.SetLinkOpener([&](const std::string& page) {
        opened.push_back(page);
        return true;
    });
    plat::MessageTarget driver = plat::AddMessageTarget([&](UINT, WPARAM, LPARAM) {
        plat::FormWindow& form = dialog.Form();
        EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(form.Widget(1075))), "Travisk");
        EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(form.Widget(1079))), "1.1.4");
        // The card has just an empty config folder, so there is no firmware version to show.
        EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(form.Widget(VERSION_FIRMWARE))), "");
        // The program's icon at the large-icon size.
        GdkPixbuf* icon = gtk_image_get_pixbuf(GTK_IMAGE(form.Widget(VERSION_ICON)));
        EXPECT_TRUE(icon && gdk_pixbuf_get_width(icon) == 32 && gdk_pixbuf_get_height(icon) == 32);
        gboolean handled = FALSE;
        g_signal_emit_by_name(form.Widget(VERSION_TERMS_LINK), "activate-link", &handled);
        // A handled signal stops GTK from opening the link itself, which would bypass the opener
        // set above.
        EXPECT_TRUE(handled);
        // Ends the dialog; without this click DoModal would not return.
        gtk_button_clicked(GTK_BUTTON(form.Widget(VERSION_OK)));
        return LRESULT(0);
    });
    plat::PostAppMessage(driver, WM_NULL, 0, 0);
    dialog.DoModal();
    plat::RemoveMessageTarget(driver);
    EXPECT_EQ(opened, std::vector<std::string>{MAP_TERMS_ADDRESS});
}

}  // namespace
