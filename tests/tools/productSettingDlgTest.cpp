// The settings editor and the card dialogs driven through their own handlers,
// without a window: message boxes are answered by the test.
#include "tools/productSettingDlg.h"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>

#include "../platform/mainLoopPump.h"
#include "platform/fakeCardDevice.h"
#include "runtime/diagLog.h"
#include "runtime/uiText.h"
#include "testSupport.h"
#include "tools/sdConfigKt470.h"

namespace fs = std::filesystem;

namespace {

// Answers boxes in order and writes down each one's text.
struct Boxes {
    // Registers a function that holds this object's address, so the object must stay where it is
    // until its destructor takes the function away. When the answers run out, a box gets OK.
    Boxes() {
        plat::SetMessageBoxAnswerer([this](const plat::MessageBoxRequest& r) {
            texts.push_back(r.text);
            if (answers.empty()) return plat::IDOK;
            int a = answers.front();
            answers.pop_front();
            return a;
        });
    }
    ~Boxes() { plat::SetMessageBoxAnswerer(nullptr); }
    bool Saw(int uiText) const { return Saw(ToolText(uiText)); }
    // Compares the whole text of a box, so a box that merely contains the words does not count.
    bool Saw(const std::string& text) const { return std::find(texts.begin(), texts.end(), text) != texts.end(); }
    // Tests assign a new list before each step, which also drops answers left unused.
    std::deque<int> answers;
    std::vector<std::string> texts;
};

// A card as the recorder leaves it: every setting off its default.
constexpr const char* kCardSettings =
    "[SET]\r\nRESOLUTION=2\r\nFPS=36000\r\nRECAUDIO=0\r\nTRIGGERSOUND=0\r\nNORMALOVERWRITE=0\r\n"
    "RECSWOVERWRITE=0\r\nGSNROVERWRITE=0\r\nLCDAUTOOFF=60\r\nACCSEN=0\r\nCSACCSENX=12\r\nCSACCSENY=20\r\n"
    "CSACCSENZ=30\r\nSDSPACENORMAL=50\r\nSDSPACESECURITY=0\r\nSDSPACEEVGS=20\r\nSDSPACERECSW=10\r\nSECRECMODE=0\r\n";

class SettingsEditor : public ::testing::Test {
protected:
    // Puts a known settings file on the card before the config object is made. The file is also
    // the reference for tests that expect nothing to be written.
    void SetUp() override {
        card = (temp.Path() / "card").string();
        fs::create_directories(card + "/config");
        WriteFile(card + "/config/pcset.ini", kCardSettings);
        device = std::make_unique<FakeCardDevice>(card, true, true);
        config = std::make_unique<KOV_CConfigKt470>(Wide(card).c_str(), *device, (temp.Path() / "none").string());
        dialog.SetConfig(config.get());
    }
    std::string Settings() { return ReadFile(card + "/config/pcset.ini"); }
    // A card-initialise dialog answered OK to both questions and run to its
    // end: its result (-1 when it did not end).
    int InitialiseCard() {
        // Uses a dialog of its own, made anew for each call, so nothing carries over between two
        // runs except what config and the device keep.
        CSdFormatDlg format;
        format.SetConfig(config.get());
        format.OnInitDialog();
        boxes.answers = {plat::IDOK, plat::IDOK};
        format.OnStart();
        // Waits for the job as well as for the dialog. The dialog is local to this function, and
        // the job must not still be running when it goes.
        const bool ended = PumpUntil([&] { return format.Form().Ended() && !config->IsCardInitRunning(); });
        return ended ? format.Form().Result() : -1;
    }

    // The order counts, because members are destroyed from the last to the first: the boxes let go
    // of the answerer, then the dialog goes before the config it points to, the config before its
    // device, and the folder last.
    TempFolder temp{"travisk-settingsdlg-"};
    std::string card;
    std::unique_ptr<FakeCardDevice> device;
    std::unique_ptr<KOV_CConfigKt470> config;
    CProductSettingKt470Dlg dialog;
    Boxes boxes;
};

TEST_F(SettingsEditor, LoadsTheCardChangesEveryControlAndSavesByteForByte) {
    dialog.OnInitDialog();
    plat::FormWindow& form = dialog.Form();
    // What the card holds is what the controls show.
    EXPECT_EQ(form.Selection(SETTING_RESOLUTION), 1);  // value 2
    EXPECT_EQ(form.Selection(SETTING_FPS), 2);         // 36000
    EXPECT_EQ(form.Selection(SETTING_LCDAUTOOFF), 2);  // 60
    EXPECT_EQ(form.Selection(SETTING_ACCSEN), 1);      // off
    EXPECT_EQ(form.Value(SETTING_ACC_X), 12);
    EXPECT_EQ(form.Text(1197), "1.2 G");
    // The clock box opens unticked, and its date field stays off until it is ticked.
    EXPECT_FALSE(form.Checked(SETTING_CLOCK_BOX));
    EXPECT_FALSE(form.Enabled(SETTING_CLOCK));
    EXPECT_TRUE(form.Enabled(SETTING_CARD_MAINTENANCE));

    const struct {
        int list, row;
    } picks[] = {{SETTING_RESOLUTION, 3},     {SETTING_FPS, 3},
                 {SETTING_RECAUDIO, 0},       {SETTING_NORMALOVERWRITE, 0},
                 {SETTING_RECSWOVERWRITE, 0}, {SETTING_GSNROVERWRITE, 0},
                 {SETTING_TRIGGERSOUND, 0},   {SETTING_LCDAUTOOFF, 3},
                 {SETTING_ACCSEN, 0}};
    // The lists are changed without calling a handler, so the save has to read them from the form.
    for (auto p : picks) form.Select(p.list, p.row);
    form.SetValue(SETTING_ACC_X, 5);
    form.SetValue(SETTING_ACC_Y, 40);
    form.SetValue(SETTING_ACC_Z, 17);
    // Setting a value from code does not run the handler, so it is called by hand to renew the
    // labels. The third slider is left out, and its 17 must still be saved: the value comes from
    // the slider and not from its label.
    for (int bar : {SETTING_ACC_X, SETTING_ACC_Y}) dialog.OnControl(bar);
    EXPECT_EQ(form.Text(1197), "0.5 G");
    EXPECT_EQ(form.Text(1198), "4.0 G");
    form.SetChecked(SETTING_CLOCK_BOX, true);
    dialog.OnControl(SETTING_CLOCK_BOX);
    EXPECT_TRUE(form.Enabled(SETTING_CLOCK));
    // A leap day, so that a clock text built with wrong month lengths would show.
    form.SetDate(SETTING_CLOCK, plat::FormDate{2024, 2, 29, 23, 5, 9});

    boxes.answers = {plat::IDYES};
    dialog.OnSave();
    EXPECT_TRUE(form.Ended());
    // The whole text is compared, with key order and line ends. Row 3 gives RESOLUTION=0 and
    // FPS=18000, and row 0 gives ACCSEN=1. The SDSPACE keys and SECRECMODE were not changed on
    // screen and keep the card's values.
    EXPECT_EQ(Settings(),
              "[SET]\r\nRESOLUTION=0\r\nFPS=18000\r\nRECAUDIO=1\r\nTRIGGERSOUND=1\r\nNORMALOVERWRITE=1\r\n"
              "RECSWOVERWRITE=1\r\nGSNROVERWRITE=1\r\nLCDAUTOOFF=180\r\nACCSEN=1\r\nCSACCSENX=5\r\nCSACCSENY=40\r\n"
              "CSACCSENZ=17\r\nSDSPACENORMAL=50\r\nSDSPACESECURITY=0\r\nSDSPACEEVGS=20\r\nSDSPACERECSW=10\r\n"
              "SECRECMODE=0\r\n");
    _KOV_SDateTime clock{};
    // Parsed and formatted again, so the test depends on the time stored and not on how the file
    // spells it.
    ASSERT_TRUE(ParseClockText(ReadFile(card + "/config/time.ini"), &clock));
    EXPECT_EQ(FormatClockText(clock), FormatClockText(_KOV_SDateTime{2024, 2, 29, 23, 5, 9}));
}

// Resetting is a change on screen only. The defaults replace the card's values in the controls,
// and leaving without saving has to keep the file as it was.
TEST_F(SettingsEditor, DefaultsOnScreenThenCancelAsksAndWritesNothing) {
    dialog.OnInitDialog();
    plat::FormWindow& form = dialog.Form();
    boxes.answers = {plat::IDNO};
    dialog.OnResetButton();  // declined: nothing changes
    EXPECT_EQ(form.Selection(SETTING_RESOLUTION), 1);
    boxes.answers = {plat::IDYES};
    dialog.OnResetButton();
    // Row 3 is the value 0, the default resolution, which the delete tests find in the file after
    // the defaults were written.
    EXPECT_EQ(form.Selection(SETTING_RESOLUTION), 3);
    EXPECT_EQ(form.Selection(SETTING_FPS), 0);
    EXPECT_EQ(form.Value(SETTING_ACC_Z), 10);
    EXPECT_EQ(form.Text(1199), "1.0 G");

    // Cancelling asks first: No goes back to the editor, and Yes closes it without saving.
    boxes.answers = {plat::IDNO};
    dialog.OnCancelButton();
    EXPECT_TRUE(boxes.Saw(109));
    EXPECT_FALSE(form.Ended());
    EXPECT_EQ(form.Selection(SETTING_RESOLUTION), 3) << "No keeps every change on screen";
    boxes.answers = {plat::IDYES};
    dialog.OnCancelButton();
    EXPECT_TRUE(form.Ended());
    EXPECT_EQ(Settings(), kCardSettings);
}

TEST_F(SettingsEditor, AFailedSaveIsShownAndTheEditorKeepsTheValues) {
    dialog.OnInitDialog();
    dialog.Form().Select(SETTING_RESOLUTION, 0);
    // The settings file's name is taken by a folder: the replacement cannot land.
    fs::remove(card + "/config/pcset.ini");
    // Done after the load, so that only the save can fail. A file cannot be renamed over a folder,
    // least of all one with something in it.
    fs::create_directories(card + "/config/pcset.ini/x");
    diag::Capture log;
    boxes.answers = {plat::IDYES};
    dialog.OnSave();
    EXPECT_TRUE(boxes.Saw(32));
    // After a failure the window stays open with the choice still in it, so the user can try
    // again.
    EXPECT_FALSE(dialog.Form().Ended());
    EXPECT_EQ(dialog.Form().Selection(SETTING_RESOLUTION), 0);
}

TEST_F(SettingsEditor, AStepOfZeroAfterAFailedLoadMovesByOne) {
    // Nothing loaded: the range member keeps its empty step.
    dialog.Form().SetSliderRange(SETTING_ACC_X, 0, 40, 1);
    dialog.Form().SetValue(SETTING_ACC_X, 7);
    dialog.OnTrackbarScroll(SETTING_ACC_X);
    // With the step taken as 1, the value 7 already lies on a step and must not move.
    EXPECT_EQ(dialog.Form().Value(SETTING_ACC_X), 7);
}

TEST_F(SettingsEditor, ACardThatIsNotReadyCannotBeInitialised) {
    // Changed before OnInitDialog, which decides whether the maintenance button is on. With the
    // device left as it was, the first test finds the same button enabled.
    device->cards[0].removable = false;
    dialog.OnInitDialog();
    EXPECT_FALSE(dialog.Form().Enabled(SETTING_CARD_MAINTENANCE));
}

TEST(SettingsEditorReadOnly, AWriteProtectedCardIsToldAndNothingChanges) {
    TempFolder temp{"travisk-settingsro-"};
    const fs::path ro = temp.Path() / "ro";
    fs::create_directories(ro);
    // A real read-only file system is needed here. Mounting takes rights that a normal user does
    // not have, so the test is skipped where they are missing.
    if (mount("tmpfs", ro.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "cannot mount here";
    // The folder and the file have to be there before the remount below makes the card read-only.
    fs::create_directories(ro / "config");
    WriteFile(ro / "config/pcset.ini", kCardSettings);
    ASSERT_EQ(mount(nullptr, ro.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    {
        // The block ends the dialog and the config before the file system is unmounted.
        Boxes boxes;
        KOV_CConfigKt470 config(Wide(ro.string()).c_str());
        CProductSettingKt470Dlg dialog;
        dialog.SetConfig(&config);
        dialog.OnInitDialog();
        dialog.Form().Select(SETTING_RESOLUTION, 0);
        boxes.answers = {plat::IDYES};
        dialog.OnSave();
        EXPECT_TRUE(boxes.Saw(112));
        // On a write-protected card trying again is no use, so the editor closes; after a plain
        // failure it stays open.
        EXPECT_TRUE(dialog.Form().Ended());
        EXPECT_EQ(ReadFile(ro / "config/pcset.ini"), kCardSettings);
    }
    // Has to happen before the temporary folder is removed, as a mount point cannot be deleted.
    umount(ro.c_str());
}

// What the editor says of a folder this user may not write.
std::string NotPermitted(const std::string& folder) {
    // Builds the text as the dialog would, from the folder's name, so that Saw can compare it
    // whole.
    return ToolText(GetUiTextWith(UI_TEXT_WRITE_NOT_PERMITTED, Wide(folder)).c_str());
}

// A card the user may not write is no write-protected card: the box names the
// folder, the editor stays open with the values, and a save once the
// permissions are put right goes through.
TEST_F(SettingsEditor, AFolderTheUserMayNotWriteIsNamedAndTheEditorStaysOpen) {
    // The other user must be able to reach the card. Without this the save would fail on the way
    // there and not at the folder that the box should name.
    fs::permissions(temp.Path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    dialog.OnInitDialog();
    dialog.Form().Select(SETTING_RESOLUTION, 0);
    SetTreeWritable(card, false);
    {
        // Permission bits do not hold back the superuser, so the save runs as another user. The
        // block ends that before the folder is made writable again, which the other user might not
        // be allowed to do.
        AsUnprivilegedUser user;
        if (!user.Active()) GTEST_SKIP() << user.Reason();
        boxes.answers = {plat::IDYES};
        dialog.OnSave();
    }
    SetTreeWritable(card, true);
    EXPECT_TRUE(boxes.Saw(NotPermitted(card + "/config"))) << testing::PrintToString(boxes.texts);
    EXPECT_FALSE(boxes.Saw(112));
    EXPECT_FALSE(dialog.Form().Ended());
    EXPECT_EQ(Settings(), kCardSettings);
    boxes.answers = {plat::IDYES};
    dialog.OnSave();
    EXPECT_TRUE(dialog.Form().Ended());
    // Row 0 is the value 3, so the second save wrote the choice made before the first one failed.
    EXPECT_NE(Settings().find("RESOLUTION=3\r\n"), std::string::npos) << Settings();
}

// The delete dialog over the real job on a card folder.
class DeleteDialog : public SettingsEditor {
protected:
    // Adds one recording to each of two folders. The delete dialog belongs to the editor and is
    // set up by hand, in the order the code needs: config first, then OnInitDialog.
    void SetUp() override {
        SettingsEditor::SetUp();
        fs::create_directories(card + "/NORMAL");
        fs::create_directories(card + "/EVGS");
        WriteFile(card + "/NORMAL/20240101_000000.MP4", "movie");
        WriteFile(card + "/EVGS/20240101_000100.MP4", "event");
        dialog.OnInitDialog();
        del().SetConfig(config.get());
        del().OnInitDialog();
    }
    CSdDeleteDataDlg& del() { return dialog.DeleteDialog(); }
    // The dialog and its job are both waited for, so that a check of the files cannot run while
    // the job is still deleting.
    bool WaitEnded() {
        return PumpUntil([&] { return del().Form().Ended() && !config->IsDeleteRunning(); });
    }
};

TEST_F(DeleteDialog, BothBoxesDeleteTheRecordingsAndWriteTheDefaults) {
    // One question is asked. Both boxes are ticked from the start, so this test does not set them.
    boxes.answers = {plat::IDOK};
    del().OnOk();
    ASSERT_TRUE(WaitEnded());
    EXPECT_EQ(del().Form().Result(), TOOL_RESULT_DONE);
    EXPECT_TRUE(boxes.Saw(152));
    EXPECT_FALSE(fs::exists(card + "/NORMAL/20240101_000000.MP4"));
    EXPECT_FALSE(fs::exists(card + "/EVGS/20240101_000100.MP4"));
    // Written anew and not just kept: the card held RESOLUTION=2 and FPS=36000 before.
    EXPECT_NE(Settings().find("RESOLUTION=0\r\nFPS=108000\r\n"), std::string::npos) << Settings();
}

TEST_F(DeleteDialog, OnlyTheSettingsBoxWritesTheDefaultsWithoutTheJob) {
    del().Form().SetChecked(SDDELETE_RECORDINGS_BOX, false);
    boxes.answers = {plat::IDOK};
    del().OnOk();
    ASSERT_TRUE(WaitEnded());
    // This text is for the settings alone; when recordings go too, the box shows 152.
    EXPECT_TRUE(boxes.Saw(151));
    EXPECT_TRUE(fs::exists(card + "/NORMAL/20240101_000000.MP4"));
    EXPECT_NE(Settings().find("RESOLUTION=0\r\n"), std::string::npos);
}

TEST_F(DeleteDialog, AFailedReloadIsAFailureNotARe_initialisation) {
    del().Form().SetChecked(SDDELETE_RECORDINGS_BOX, false);
    fs::remove(card + "/config/pcset.ini");
    // A folder now has the settings file's name, so the defaults can be neither written nor read
    // back.
    fs::create_directories(card + "/config/pcset.ini/x");
    boxes.answers = {plat::IDOK};
    del().OnOk();
    ASSERT_TRUE(WaitEnded());
    EXPECT_TRUE(boxes.Saw(32));
    EXPECT_FALSE(boxes.Saw(151));
}

TEST_F(DeleteDialog, ACardTheUserMayNotWriteIsNamedAndKeptWhole) {
    fs::permissions(temp.Path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    struct Case {
        // Decides which folder is named: the card itself when recordings are to go, its config
        // folder when just the settings are written.
        bool recordings;     // else only the settings are written anew
        std::string denied;  // the folder the box names
    } cases[] = {{true, card}, {false, card + "/config"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recordings ? "recordings and settings" : "settings");
        // The same dialog is opened again for the second case, since the first one ended it.
        del().OnInitDialog();
        del().Form().SetChecked(SDDELETE_RECORDINGS_BOX, c.recordings);
        // Saw looks through all the texts kept so far, so those of the first case must not answer
        // for the second.
        boxes.texts.clear();
        SetTreeWritable(card, false);
        {
            AsUnprivilegedUser user;
            if (!user.Active()) GTEST_SKIP() << user.Reason();
            boxes.answers = {plat::IDOK};
            del().OnOk();
            ASSERT_TRUE(WaitEnded());
        }
        SetTreeWritable(card, true);
        EXPECT_TRUE(boxes.Saw(NotPermitted(c.denied))) << testing::PrintToString(boxes.texts);
        EXPECT_FALSE(boxes.Saw(112));
        // Neither write protection nor the plain failure may be reported, since the user can put
        // this right with the folder's permissions.
        EXPECT_FALSE(boxes.Saw(32));
        EXPECT_TRUE(fs::exists(card + "/NORMAL/20240101_000000.MP4"));
        EXPECT_EQ(Settings(), kCardSettings);
    }
}

// No job starts, so the dialog has ended by the time OnOk returns and nothing has to be waited
// for.
TEST_F(DeleteDialog, DecliningChangesNothing) {
    boxes.answers = {plat::IDCANCEL};
    del().OnOk();
    EXPECT_TRUE(del().Form().Ended());
    EXPECT_EQ(del().Form().Result(), TOOL_RESULT_CANCEL);
    EXPECT_TRUE(fs::exists(card + "/NORMAL/20240101_000000.MP4"));
    EXPECT_EQ(Settings(), kCardSettings);
}

TEST_F(SettingsEditor, FormatDialogDeclinedAtTheSecondQuestionTouchesNothing) {
    int cardChanges = 0;
    // Stands for the main window and counts the messages that come through the host, by which the
    // dialog announces a change of the card.
    plat::MessageTarget main = plat::AddMessageTarget([&](UINT, WPARAM, LPARAM) {
        ++cardChanges;
        return LRESULT(0);
    });
    CSdFormatDlg& format = dialog.FormatDialog();
    format.SetConfig(config.get());
    format.SetHost(KOV_SToolHost{nullptr, main, nullptr});
    format.OnInitDialog();
    // The first question is accepted and the second refused, so a dialog that acts on the first
    // answer alone would show in the device's calls.
    boxes.answers = {plat::IDOK, plat::IDCANCEL};
    format.OnStart();
    EXPECT_TRUE(format.Form().Ended());
    EXPECT_EQ(format.Form().Result(), TOOL_RESULT_CANCEL);
    EXPECT_EQ(cardChanges, 0);
    EXPECT_TRUE(device->calls.empty());
    // The function counts in a local variable, so it goes before the test ends.
    plat::RemoveMessageTarget(main);
}

TEST_F(SettingsEditor, FormatDialogReportsAFailedJobAndEndsAfterIt) {
    int cardChanges = 0;
    plat::MessageTarget main = plat::AddMessageTarget([&](UINT, WPARAM, LPARAM) {
        ++cardChanges;
        return LRESULT(0);
    });
    device->forcedRunResult = 1;  // the formatter fails
    CSdFormatDlg& format = dialog.FormatDialog();
    format.SetConfig(config.get());
    format.SetHost(KOV_SToolHost{nullptr, main, nullptr});
    format.OnInitDialog();
    boxes.answers = {plat::IDOK, plat::IDOK};
    format.OnStart();
    // Comes right after the start, before messages are pumped, while the job still counts as
    // running.
    format.OnControl(SDFORMAT_CLOSE);  // refused while the job runs
    ASSERT_TRUE(PumpUntil([&] { return format.Form().Ended() && !config->IsCardInitRunning(); }));
    EXPECT_EQ(format.Form().Result(), TOOL_RESULT_CANCEL);
    EXPECT_TRUE(boxes.Saw(32));
    // A failed job may have changed the card already, so the main window is told once, as against
    // 0 times when the user declines.
    EXPECT_EQ(cardChanges, 1);
    plat::RemoveMessageTarget(main);
}

// A card the system formatted in another cluster size than the recorder's is
// initialised all the same, and the user is told which size it got.
TEST_F(SettingsEditor, FormatDialogTellsTheClusterSizeTheCardGot) {
    const struct {
        const char* what;
        // The two rows choose the way the card gets formatted, and with it the text: the plain
        // one, or the one that names the 4096 bytes as 4 KB.
        int restore;            // not 0: the partition cannot be opened, the service formats it
        unsigned clusterBytes;  // what the formatted card reports
        std::string told;
    } cases[] = {
        {"written with the recorder's clusters", 0, 0, ToolText(UI_TEXT_FORMAT_DONE)},
        {"formatted by the service in its own size", 1, 4096,
         ToolText(GetUiTextWith(UI_TEXT_FORMAT_DONE_CLUSTER, L"4 KB").c_str())},
    };
    const std::string image = (temp.Path() / "card.img").string();
    for (const auto& c : cases) {
        { std::ofstream sparse(image, std::ios::binary | std::ios::trunc); }
        // The block above closes the emptied image first. Growing it gives the smallest size the
        // formatter takes, without filling the disk.
        fs::resize_file(image, CSdFormat::MinimumBytes(512));
        device->cards.front().image = image;
        device->restoreResult = c.restore;
        device->forcedRunResult = 0;  // the service's formatter leaves the image alone
        device->clusterBytes = c.clusterBytes;
        boxes.texts.clear();
        EXPECT_EQ(InitialiseCard(), TOOL_RESULT_DONE) << c.what;
        EXPECT_TRUE(boxes.Saw(c.told)) << c.what << ": " << testing::PrintToString(boxes.texts);
    }
    // The longer text also names the recorder's own 32 KB, so the user can see what differs.
    EXPECT_NE(ToolText(GetUiTextWith(UI_TEXT_FORMAT_DONE_CLUSTER, L"4 KB").c_str()).find("32 KB ではなく 4 KB"),
              std::string::npos);
}

// A card swapped for another while the initialisation unmounted it: the
// dialog says so, in place of the plain failure, and neither card is
// written. The card put back is initialised as any other.
TEST_F(SettingsEditor, FormatDialogTellsThatTheCardWasSwapped) {
    const std::string image = (temp.Path() / "card.img").string();
    const std::string other = (temp.Path() / "other.img").string();
    // Both images start out empty and equally large, so they read as zeros until something is
    // written to them.
    for (const std::string& made : {image, other}) {
        { std::ofstream sparse(made, std::ios::binary | std::ios::trunc); }
        fs::resize_file(made, CSdFormat::MinimumBytes(512));
    }
    device->cards.front().image = image;
    const struct {
        const char* what;
        std::string opened;  // in the card's place
        int result;
        int told;
    } rounds[] = {
        {"another card", other, TOOL_RESULT_CANCEL, UI_TEXT_FORMAT_CARD_CHANGED},
        {"the card put back", "", TOOL_RESULT_DONE, UI_TEXT_FORMAT_DONE},
    };
    for (const auto& r : rounds) {
        SCOPED_TRACE(r.what);
        // Names the image found when the card is opened again; an empty name in the second round
        // leaves the first card in place.
        device->restoreOpens = r.opened;
        // Cleared so that the checks below see this round's calls alone.
        device->calls.clear();
        boxes.texts.clear();
        EXPECT_EQ(InitialiseCard(), r.result);
        EXPECT_TRUE(boxes.Saw(r.told)) << testing::PrintToString(boxes.texts);
        EXPECT_FALSE(boxes.Saw(UI_TEXT_FAILED));
        // The mark must be set after the swap and gone after the next run, or a good card would be
        // reported as swapped.
        EXPECT_EQ(config->CardChangedDuringInit(), r.result == TOOL_RESULT_CANCEL);
        // The checks below are for the refused round; the second round really writes to the card.
        if (r.result != TOOL_RESULT_CANCEL) continue;
        // A search from position 0 finds the word only at the start, so this says that no call
        // begins with mount.
        for (const std::string& call : device->calls) EXPECT_NE(call.rfind("mount ", 0), 0u) << call;
        // The first 64 KB are where a partition table and the start of a file system would go.
        // Zeros in both images show that neither card was touched.
        EXPECT_EQ(ReadFileAt(other, 0, 65536), std::string(65536, '\0'));
        EXPECT_EQ(ReadFileAt(image, 0, 65536), std::string(65536, '\0'));
        EXPECT_EQ(Settings(), kCardSettings);
    }
}

}  // namespace
