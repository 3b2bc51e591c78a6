// Every tool of the menu once on the loaded card, each proving one real
// effect, and the program still answering and drawing once the dialog closed.
#include "journey.h"

#include "platform/codePage.h"
#include "tools/backupDlg.h"
#include "tools/cardSettingsFile.h"
#include "tools/kmlConvertDlg.h"
#include "tools/productSettingDlg.h"
#include "tools/recInfoDlg.h"
#include "tools/savePictureDlg.h"
#include "tools/sdUsageDlg.h"
#include "tools/versionInfoDlg.h"
#include "shell/mainMenus.h"

#include <cstdlib>
#include <fstream>
#include <vector>
#include <algorithm>

namespace apptest {
namespace {

namespace fs = std::filesystem;

constexpr int SLOT_MENU_BAR = 4, SLOT_THUMBNAIL = 14;

// The card stands for a removable one, so the card tools open on it.
class ToolJourney : public Journey {
protected:
    void SetUp() override {
        ::setenv("TRAVISK_TEST_CARD", card.c_str(), 1);
        Journey::SetUp();
    }
    void TearDown() override { ::unsetenv("TRAVISK_TEST_CARD"); }

    // The dialog on top once one runs ("" when none came).
    std::string WaitForm() {
        std::string form;
        app->Until([&] { return (form = app->Send("form")).rfind("ok", 0) == 0; });
        return form;
    }
    bool WaitNoForm() { return app->Until([&] { return app->Send("form") == "error no form"; }); }
    std::string Field(int id) { return ControlClient::FieldOf(app->Send("form"), std::to_string(id)); }
    std::string OpenTool(UINT menu) {
        EXPECT_TRUE(app->Ok("menu " + std::to_string(menu)));
        return WaitForm();
    }
    // Points the dialog's folder chooser (opened by browse) at folder.
    void ChooseFolder(int browse, int field, const fs::path& folder) {
        fs::create_directories(folder);
        ASSERT_TRUE(app->Ok("choose-folder " + folder.string()));
        ASSERT_TRUE(app->Ok("form-press " + std::to_string(browse)));
        ASSERT_TRUE(app->Until([&] { return Field(field) == folder.string(); })) << app->Send("form");
    }
    // After a dialog: the program answers, draws and still has the card.
    void ExpectFineAfter(const std::string& dump) {
        EXPECT_TRUE(WaitNoForm());
        EXPECT_GT(Dump(dump).width, 0);
        EXPECT_EQ(app->StateField("path"), card.string());
    }
    // The text of the selected row of a list field ("selected|row|row...").
    static std::string SelectedRow(const std::string& field) {
        std::vector<std::string> parts;
        for (size_t from = 0, bar; from <= field.size(); from = bar + 1) {
            bar = std::min(field.find('|', from), field.size());
            parts.push_back(field.substr(from, bar - from));
        }
        const size_t row = static_cast<size_t>(std::atoi(parts[0].c_str())) + 1;
        return row < parts.size() ? parts[row] : "";
    }
    std::string LastBox() {
        const std::string boxes = app->Send("boxes");
        return boxes.substr(boxes.rfind('\t') + 1);
    }
    // Shows the thumbnail of the newest continuous run and plays it.
    void PlayNewestRun() {
        const Rect list = PanelRect(SLOT_MEDIA_LIST);
        const int x = list.left + 135, y = list.top + 63;  // its bar in the day's timeline
        ASSERT_TRUE(app->Ok("move " + std::to_string(x) + " " + std::to_string(y)));
        ASSERT_TRUE(app->Ok("click " + std::to_string(x) + " " + std::to_string(y)));
        Rect thumbnail;
        ASSERT_TRUE(app->Until([&] { return (thumbnail = PanelRect(SLOT_THUMBNAIL)).top == y; }));
        const int px = thumbnail.CentreX(), py = thumbnail.top + 59;  // its play button
        ASSERT_TRUE(app->Ok("move " + std::to_string(px) + " " + std::to_string(py)));
        ASSERT_TRUE(app->Ok("click " + std::to_string(px) + " " + std::to_string(py)));
        ASSERT_TRUE(app->Until([&] { return app->StateField("play") == "0" && app->StateField("total") != "0"; }))
            << app->Send("state");
    }
};

TEST_F(ToolJourney, BackupCopiesTheTickedRecordingsByteForByte) {
    OpenCard(Dump("1-empty"));
    const auto before = Snapshot(card);
    OpenTool(MENU_ID_BACKUP);
    const fs::path destination = home.Path() / "backup";
    ChooseFolder(CBackupDlg::IDC_BROWSE, CBackupDlg::IDC_DEST, destination);
    ASSERT_TRUE(app->Ok("form-set " + std::to_string(CBackupDlg::IDC_EVENT_ALL) + " 1"));
    ASSERT_TRUE(app->Ok("form-set " + std::to_string(CBackupDlg::IDC_NORMAL_ALL) + " 1"));
    Dump("2-backup");
    ASSERT_TRUE(app->Ok("form-press " + std::to_string(CBackupDlg::IDC_START)));
    ExpectFineAfter("3-after");
    EXPECT_NE(LastBox().find(ToolText(259)), std::string::npos) << app->Send("boxes");
    int copied = 0;
    for (const auto& entry : fs::recursive_directory_iterator(destination)) {
        if (!entry.is_regular_file()) continue;
        const fs::path relative = fs::relative(entry.path(), destination);
        EXPECT_EQ(ReadFile(entry.path().string()), ReadFile((card / relative).string())) << relative;
        ++copied;
    }
    EXPECT_GE(copied, 10);  // every event and continuous movie of the card
    EXPECT_EQ(Snapshot(card), before);
}

TEST_F(ToolJourney, LogConversionWritesTheRoutesOfTheTickedLogs) {
    OpenCard(Dump("1-empty"));
    OpenTool(MENU_ID_LOG_CONVERSION);
    const fs::path folder = home.Path() / "kml";
    ChooseFolder(CKmlConvertDlg::IDC_BROWSE, CKmlConvertDlg::IDC_FOLDER, folder);
    for (const auto& [id, value] : {std::pair{CKmlConvertDlg::IDC_SELECT_ALL, "1"}, {CKmlConvertDlg::IDC_OPEN, "0"},
                                    {CKmlConvertDlg::IDC_NAME, "trip"}})
        ASSERT_TRUE(app->Ok("form-set " + std::to_string(id) + " " + value));
    Dump("2-conversion");
    ASSERT_TRUE(app->Ok("form-press " + std::to_string(CKmlConvertDlg::IDC_START)));
    ExpectFineAfter("3-after");
    EXPECT_NE(LastBox().find(ToolText(243)), std::string::npos) << app->Send("boxes");
    const std::string kml = ReadFile((folder / "trip.kml").string());
    EXPECT_NE(kml.find("<kml"), std::string::npos);
    EXPECT_NE(kml.find("<coordinates>"), std::string::npos);
}

TEST_F(ToolJourney, RecordInformationAndAStillPictureOfTheMoviePlayed) {
    OpenCard(Dump("1-empty"));
    PlayNewestRun();
    OpenTool(MENU_ID_REC_INFO);
    Dump("2-information");
    EXPECT_EQ(Field(CRecInfoDlg::IDC_RESOLUTION), "160 x 120");
    EXPECT_FALSE(Field(CRecInfoDlg::IDC_START).empty());
    EXPECT_FALSE(Field(CRecInfoDlg::IDC_DEVICE).empty());
    ASSERT_TRUE(app->Ok("form-press " + std::to_string(CRecInfoDlg::IDC_OK)));
    ExpectFineAfter("3-after-information");
    EXPECT_EQ(app->StateField("play"), "1");  // the tool paused the movie

    OpenTool(MENU_ID_STILL_PICTURE);
    const fs::path folder = home.Path() / "stills";
    ChooseFolder(CSavePictureDlg::IDC_BROWSE, CSavePictureDlg::IDC_FOLDER, folder);
    ASSERT_TRUE(app->Ok("form-press " + std::to_string(CSavePictureDlg::IDC_START)));
    ExpectFineAfter("4-after-picture");
    EXPECT_NE(LastBox().find(ToolText(202)), std::string::npos) << app->Send("boxes");
    int pictures = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        EXPECT_EQ(entry.path().extension(), ".jpg");
        EXPECT_EQ(ReadFile(entry.path().string()).substr(0, 3), "\xFF\xD8\xFF") << entry.path();
        ++pictures;
    }
    EXPECT_EQ(pictures, 1);
}

TEST_F(ToolJourney, CardToolsShowTheCardsSettingsUsageAndVersionAndChangeNothing) {
    _KOV_SKt470Settings settings{};
    SetDefaultSettings(&settings);
    settings.resolution = 2;  // 720P
    settings.fps = 54000;     // frames per hour: 15 a second
    settings.sdSpaceNormal = 60, settings.sdSpaceRecsw = 10, settings.sdSpaceEvgs = 20, settings.sdSpaceSecurity = 10;
    std::ofstream(card / CARD_SETTINGS_FILE, std::ios::binary) << FormatSettingsText(settings);
    std::ofstream(card / CARD_VERSION_FILE, std::ios::binary) << "[INFO]\r\nVERSION=KT470-2.05\r\n";
    OpenCard(Dump("1-empty"));
    const auto before = Snapshot(card);

    // The settings editor opens from the menu bar's settings button.
    const Rect bar = PanelRect(SLOT_MENU_BAR);
    const int x = bar.right - 41, y = bar.CentreY();
    ASSERT_TRUE(app->Ok("move " + std::to_string(x) + " " + std::to_string(y)));
    ASSERT_TRUE(app->Ok("click " + std::to_string(x) + " " + std::to_string(y)));
    const std::string editor = WaitForm();
    Dump("2-settings");
    EXPECT_EQ(SelectedRow(ControlClient::FieldOf(editor, std::to_string(SETTING_RESOLUTION))), "720P") << editor;
    EXPECT_EQ(SelectedRow(ControlClient::FieldOf(editor, std::to_string(SETTING_FPS))).substr(0, 2), "15") << editor;
    ASSERT_TRUE(app->Ok("form-press " + std::to_string(SETTING_CANCEL)));
    ExpectFineAfter("3-after-settings");

    OpenTool(MENU_ID_SD_USAGE);
    Dump("4-usage");
    EXPECT_FALSE(Field(USAGE_NORMAL_VALUE).empty());
    EXPECT_NE(Field(USAGE_USE_BAR), "0 spans");
    ASSERT_TRUE(app->Ok("form-press " + std::to_string(USAGE_OK)));
    ExpectFineAfter("5-after-usage");

    OpenTool(MENU_ID_VERSION);
    Dump("6-version");
    EXPECT_EQ(Field(VERSION_FIRMWARE), "KT470-2.05");
    EXPECT_EQ(Field(1079), PRODUCT_VERSION_TEXT);
    ASSERT_TRUE(app->Ok("form-press " + std::to_string(VERSION_OK)));
    ExpectFineAfter("7-after-version");
    EXPECT_EQ(Snapshot(card), before);
}

}  // namespace
}  // namespace apptest
