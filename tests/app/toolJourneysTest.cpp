// Every tool of the menu once on the loaded card, each proving one real
// effect, and the program still answering and drawing once the dialog closed.
#include "journey.h"

#include "platform/codePage.h"
#include "runtime/uiText.h"
#include "tools/backupDlg.h"
#include "tools/cardSettingsFile.h"
#include "tools/kmlConvertDlg.h"
#include "tools/productSettingDlg.h"
#include "tools/recInfoDlg.h"
#include "tools/savePictureDlg.h"
#include "tools/sdDeleteDataDlg.h"
#include "tools/sdUsageDlg.h"
#include "tools/versionInfoDlg.h"
#include "shell/mainMenus.h"

#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <utility>
#include <vector>

namespace apptest {
namespace {

namespace fs = std::filesystem;

// The card stands for a removable one, so the card tools open on it.
class ToolJourney : public Journey {
protected:
    void SetUp() override {
        ::setenv("TRAVISK_TEST_CARD", card.c_str(), 1);
        Journey::SetUp();
    }
    void TearDown() override {
        ::unsetenv("TRAVISK_TEST_CARD");
        Journey::TearDown();
    }

    // The dialog on top once one runs ("" when none came).
    std::string WaitForm() {
        std::string form;
        app->Until([&] { return (form = app->Send("form")).rfind("ok", 0) == 0; });
        return form;
    }
    bool WaitNoForm() {
        return app->Until([&] { return app->Send("form") == "error no form"; });
    }
    std::string Field(int id) { return ControlClient::FieldOf(app->Send("form"), std::to_string(id)); }
    std::string OpenTool(UINT menu) {
        // The item greys while the program takes in what was chosen, as a user sees it.
        EXPECT_TRUE(app->Until([&] { return app->Send("menu-enabled " + std::to_string(menu)) == "ok 1"; }))
            << "menu item " << menu << " stayed greyed";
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
    // Settings and a version on the card, so the card tools open on it.
    void WriteCardSettings() {
        _KOV_SKt470Settings settings{};
        SetDefaultSettings(&settings);
        settings.resolution = 2;  // 720P
        settings.fps = 54000;     // frames per hour: 15 a second
        settings.sdSpaceNormal = 60, settings.sdSpaceRecsw = 10, settings.sdSpaceEvgs = 20,
        settings.sdSpaceSecurity = 10;
        std::ofstream(card / CARD_SETTINGS_FILE, std::ios::binary) << FormatSettingsText(settings);
        std::ofstream(card / CARD_VERSION_FILE, std::ios::binary) << "[INFO]\r\nVERSION=KT470-2.05\r\n";
    }
    // A folder the tool writes to, holding one file of the user's.
    fs::path FolderWithAFileOfMine(const std::string& name) {
        const fs::path folder = home.Path() / name;
        fs::create_directories(folder);
        WriteFile(folder / "mine.txt", "mine");
        return folder;
    }
    // Nothing but that file is there, as it was.
    void ExpectOnlyMyFile(const fs::path& folder) {
        EXPECT_EQ(FileNames(folder), std::vector<std::string>{"mine.txt"});
        EXPECT_EQ(ReadFile((folder / "mine.txt").string()), "mine");
    }
    // The names of the files below folder, relative to it.
    static std::vector<std::string> FileNames(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& [name, digest] : Files(folder)) names.push_back(name);
        return names;
    }
    // Every file below folder, by relative path, with its size and a digest
    // of its bytes.
    static std::map<std::string, std::string> Files(const fs::path& folder) {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            if (!entry.is_regular_file()) continue;
            files[fs::relative(entry.path(), folder).string()] =
                std::to_string(entry.file_size()) + ":" + ContentDigest(entry.path());
        }
        return files;
    }
    // Whether the last box shown said the UI text (on one line, as the channel tells it).
    bool LastBoxSays(int text) {
        const std::string boxes = app->Send("boxes");
        std::string said = ToolText(text);
        std::replace(said.begin(), said.end(), '\n', ' ');
        return boxes.substr(boxes.rfind('\t') + 1).find(said) != std::string::npos;
    }
    // The menu bar's settings button, which opens the settings editor on the card.
    void PressSettingsButton() {
        const Rect bar = PanelRect(PANEL_SLOT_MENU_BAR);
        const int x = bar.right - 41, y = bar.CentreY();
        ASSERT_TRUE(app->Ok("move " + std::to_string(x) + " " + std::to_string(y)));
        ASSERT_TRUE(app->Ok("click " + std::to_string(x) + " " + std::to_string(y)));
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
    EXPECT_TRUE(LastBoxSays(UI_TEXT_BACKUP_DONE)) << app->Send("boxes");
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
    for (const auto& [id, value] : {std::pair{CKmlConvertDlg::IDC_SELECT_ALL, "1"},
                                    {CKmlConvertDlg::IDC_OPEN, "0"},
                                    {CKmlConvertDlg::IDC_NAME, "trip"}})
        ASSERT_TRUE(app->Ok("form-set " + std::to_string(id) + " " + value));
    Dump("2-conversion");
    ASSERT_TRUE(app->Ok("form-press " + std::to_string(CKmlConvertDlg::IDC_START)));
    ExpectFineAfter("3-after");
    EXPECT_TRUE(LastBoxSays(UI_TEXT_KML_DONE)) << app->Send("boxes");
    const std::string kml = ReadFile((folder / "trip.kml").string());
    EXPECT_NE(kml.find("<kml"), std::string::npos);
    EXPECT_NE(kml.find("<coordinates>"), std::string::npos);
}

// The channel answers every chooser of a run with the folder scripted for
// it, the second dialog's as well as the first's.
TEST_F(ToolJourney, EveryChooserOfARunTakesTheFolderScriptedForIt) {
    OpenCard(Dump("1-empty"));
    OpenTool(MENU_ID_BACKUP);
    ASSERT_NO_FATAL_FAILURE(ChooseFolder(CBackupDlg::IDC_BROWSE, CBackupDlg::IDC_DEST, home.Path() / "backup"));
    ASSERT_TRUE(app->Ok("form-close"));
    ASSERT_TRUE(WaitNoForm());
    OpenTool(MENU_ID_LOG_CONVERSION);
    ASSERT_NO_FATAL_FAILURE(ChooseFolder(CKmlConvertDlg::IDC_BROWSE, CKmlConvertDlg::IDC_FOLDER, home.Path() / "kml"));
    Dump("2-second-chooser");
    ASSERT_TRUE(app->Ok("form-close"));
    ExpectFineAfter("3-after");
    EXPECT_EQ(app->Send("modals"), "ok");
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
    EXPECT_TRUE(LastBoxSays(UI_TEXT_STILL_SAVED)) << app->Send("boxes");
    int pictures = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        EXPECT_EQ(entry.path().extension(), ".jpg");
        EXPECT_EQ(ReadFile(entry.path().string()).substr(0, 3), "\xFF\xD8\xFF") << entry.path();
        ++pictures;
    }
    EXPECT_EQ(pictures, 1);
}

TEST_F(ToolJourney, CardToolsShowTheCardsSettingsUsageAndVersionAndChangeNothing) {
    WriteCardSettings();
    OpenCard(Dump("1-empty"));
    const auto before = Snapshot(card);

    ASSERT_NO_FATAL_FAILURE(PressSettingsButton());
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
    EXPECT_EQ(Field(VERSION_ICON), "32x32") << "the program's icon at the large-icon size";
    ASSERT_TRUE(app->Ok("form-press " + std::to_string(VERSION_OK)));
    ExpectFineAfter("7-after-version");
    EXPECT_EQ(Snapshot(card), before);
}

// --- the card taken out while a tool is open ---

// How a tool of the card is opened, and its job held half done where it has one.
struct Removal {
    const char* name;
    enum How { MENU, SETTINGS_BUTTON, DROP_CARD } how = MENU;
    UINT menu = 0;               // MENU
    bool plays = false;          // a movie plays first
    bool choosesCard = false;    // a drive chooser comes first and is given the card
    int press = 0;               // pressed in the tool first: opens the dialog the card goes under
    int browse = 0, folder = 0;  // the destination chooser and its field, or none
    std::vector<std::pair<int, std::string>> values = {};  // set before the start
    int start = 0;                                         // starts the job; 0: an idle dialog
    int passing = 0;                                       // job steps that go on before the hold
    const char* modals = "";                               // the modal windows up when the card goes
    int endText = 0;                                       // the box the end shows, or none
    int cardFilesGone = 0;                                 // what the job did to the card before the hold
    friend void PrintTo(const Removal& r, std::ostream* out) { *out << r.name; }
};

const Removal kRemovals[] = {
    {.name = "CardScan", .how = Removal::DROP_CARD, .passing = 1, .modals = "progress", .endText = 35},
    {.name = "Backup",
     .how = Removal::MENU,
     .menu = MENU_ID_BACKUP,
     .browse = CBackupDlg::IDC_BROWSE,
     .folder = CBackupDlg::IDC_DEST,
     .values = {{CBackupDlg::IDC_EVENT_ALL, "1"}, {CBackupDlg::IDC_NORMAL_ALL, "1"}},
     .start = CBackupDlg::IDC_START,
     .passing = 2,  // the start and the first item
     .modals = "form progress",
     .endText = 260},
    {.name = "LogConversion",
     .how = Removal::MENU,
     .menu = MENU_ID_LOG_CONVERSION,
     .browse = CKmlConvertDlg::IDC_BROWSE,
     .folder = CKmlConvertDlg::IDC_FOLDER,
     .values = {{CKmlConvertDlg::IDC_SELECT_ALL, "1"},
                {CKmlConvertDlg::IDC_OPEN, "0"},
                {CKmlConvertDlg::IDC_NAME, "trip"}},
     .start = CKmlConvertDlg::IDC_START,
     .passing = 3,
     .modals = "form progress",
     .endText = 244},
    {.name = "StillPicture",
     .how = Removal::MENU,
     .menu = MENU_ID_STILL_PICTURE,
     .plays = true,
     .browse = CSavePictureDlg::IDC_BROWSE,
     .folder = CSavePictureDlg::IDC_FOLDER,
     .start = CSavePictureDlg::IDC_START,
     .passing = 1,  // the seek: held before the picture is taken
     .modals = "form progress",
     .endText = 203},
    {.name = "Deletion",
     .how = Removal::SETTINGS_BUTTON,
     .press = SETTING_DELETE,
     .start = SDDELETE_OK,
     .passing = 2,
     .modals = "form form progress",
     .endText = 153,
     .cardFilesGone = 2},
    {.name = "SettingsEditor", .how = Removal::SETTINGS_BUTTON, .modals = "form"},
    {.name = "CardUsage", .how = Removal::MENU, .menu = MENU_ID_SD_USAGE, .modals = "form"},
    {.name = "RecordInformation", .how = Removal::MENU, .menu = MENU_ID_REC_INFO, .plays = true, .modals = "form"},
    {.name = "Version", .how = Removal::MENU, .menu = MENU_ID_VERSION, .modals = "form"},
    {.name = "CardMaintenance", .how = Removal::MENU, .menu = MENU_ID_SD_FORMAT, .choosesCard = true, .modals = "form"},
};

class ToolRemovalJourney : public ToolJourney, public ::testing::WithParamInterface<Removal> {
protected:
    int Boxes() { return std::atoi(app->Send("boxes").substr(3).c_str()); }
    // After the card went away: no dialog is left, and the program draws and
    // answers with the card forgotten and its tools off.
    void ExpectNoDialogAndTheProgramAnswering(const std::string& dump) {
        EXPECT_TRUE(app->Until([&] { return app->Send("modals") == "ok"; })) << app->Send("modals");
        EXPECT_GT(Dump(dump).width, 0);
        EXPECT_EQ(app->StateField("path"), "");
        EXPECT_EQ(app->Send("menu-enabled " + std::to_string(MENU_ID_BACKUP)), "ok 0");
    }
};

// The tool is open (its job held half done) when the card goes: the job
// ends cancelled and takes back what it made, every dialog closes, and the
// card keeps every file the job had not reached.
TEST_P(ToolRemovalJourney, TakingTheCardOutCancelsTheTool) {
    const Removal& r = GetParam();
    const bool hasJob = r.start || r.how == Removal::DROP_CARD;
    WriteCardSettings();
    if (r.how != Removal::DROP_CARD) {
        ASSERT_NO_FATAL_FAILURE(OpenCard(Dump("1-empty")));
    }
    if (r.plays) {
        ASSERT_NO_FATAL_FAILURE(PlayNewestRun());
    }
    const auto before = Files(card);
    const fs::path destination = FolderWithAFileOfMine("out");

    if (hasJob) {
        ASSERT_TRUE(app->Ok("hold-jobs " + std::to_string(r.passing)));
    }
    if (r.choosesCard) {
        ASSERT_TRUE(app->Ok("choose-folder " + card.string()));
    }
    switch (r.how) {
        case Removal::MENU: OpenTool(r.menu); break;
        case Removal::SETTINGS_BUTTON:
            ASSERT_NO_FATAL_FAILURE(PressSettingsButton());
            WaitForm();
            break;
        case Removal::DROP_CARD: ASSERT_TRUE(app->Ok("drop " + card.string())); break;
    }
    if (r.press) {
        const std::string opener = app->Send("form");
        ASSERT_TRUE(app->Ok("form-press " + std::to_string(r.press)));
        ASSERT_TRUE(app->Until([&] { return app->Send("form") != opener; }));
    }
    if (r.browse) {
        ASSERT_NO_FATAL_FAILURE(ChooseFolder(r.browse, r.folder, destination));
    }
    for (const auto& [id, value] : r.values) ASSERT_TRUE(app->Ok("form-set " + std::to_string(id) + " " + value));
    if (r.start) {
        ASSERT_TRUE(app->Ok("form-press " + std::to_string(r.start)));
    }
    if (hasJob) {
        ASSERT_TRUE(app->Ok("held")) << "the job was not held";
    }
    ASSERT_TRUE(app->Until([&] { return app->Send("modals") == std::string("ok ") + r.modals; }))
        << app->Send("modals");
    Dump("2-open");
    const int boxes = Boxes();

    ASSERT_TRUE(app->Ok("remove-drive " + card.string()));
    ExpectNoDialogAndTheProgramAnswering("3-after");
    EXPECT_TRUE(app->Ok("release-jobs"));
    if (r.endText) {
        EXPECT_TRUE(LastBoxSays(r.endText)) << app->Send("boxes");
    } else {
        EXPECT_EQ(Boxes(), boxes) << app->Send("boxes");
    }
    ExpectOnlyMyFile(destination);
    const auto after = Files(card);
    int gone = 0;
    for (const auto& [file, digest] : before) {
        const auto found = after.find(file);
        if (found == after.end()) {
            ++gone;
        } else {
            EXPECT_EQ(found->second, digest) << file << " changed";
        }
    }
    EXPECT_EQ(gone, r.cardFilesGone);
    EXPECT_EQ(after.size() + static_cast<size_t>(gone), before.size());
}

INSTANTIATE_TEST_SUITE_P(Tools, ToolRemovalJourney, ::testing::ValuesIn(kRemovals),
                         [](const auto& info) { return std::string(info.param.name); });

// Nothing tells the program that a plain folder went away, but a backup
// whose next copy finds the card's folder gone takes back what it made as
// the card's removal does.
TEST_F(ToolJourney, ABackupWhoseCardFolderGoesIsTakenBack) {
    OpenCard(Dump("1-empty"));
    const fs::path destination = FolderWithAFileOfMine("backup");
    OpenTool(MENU_ID_BACKUP);
    ASSERT_NO_FATAL_FAILURE(ChooseFolder(CBackupDlg::IDC_BROWSE, CBackupDlg::IDC_DEST, destination));
    ASSERT_TRUE(app->Ok("form-set " + std::to_string(CBackupDlg::IDC_NORMAL_ALL) + " 1"));
    ASSERT_TRUE(app->Ok("hold-jobs 2"));  // the start and the first run go on
    ASSERT_TRUE(app->Ok("form-press " + std::to_string(CBackupDlg::IDC_START)));
    ASSERT_TRUE(app->Ok("held"));
    const fs::path away = cardFolder.Path() / "card-taken-out";
    fs::rename(card, away);
    EXPECT_TRUE(app->Ok("release-jobs"));
    EXPECT_TRUE(WaitNoForm());
    fs::rename(away, card);
    EXPECT_TRUE(LastBoxSays(UI_TEXT_BACKUP_CANCELLED)) << app->Send("boxes");
    ExpectOnlyMyFile(destination);
    EXPECT_EQ(app->Send("modals"), "ok");
    EXPECT_GT(Dump("2-after").width, 0);
}

}  // namespace
}  // namespace apptest
