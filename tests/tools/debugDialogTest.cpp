/*
 * Drives the debug window's logic without showing the window: records are handed to CDebugDialog
 * directly, and its file commands work on a real log image in a temporary card folder. The dialog
 * and the FAT functions share one mounted image under the drive 0:, so the tests can prepare and
 * check its files without going through the dialog. Message boxes are answered by a collector that
 * keeps their texts. The last test joins the dialog to a panel on its own thread through
 * CDebugRecordBox, which keeps the newest record until the main loop takes it.
 */
#include "tools/debugDialog.h"

#include "../recording/fat/fatImageFixture.h"
#include "panels/debugInfoPanel.h"
#include "panels/panelHarness.h"
#include "platform/mainLoopPump.h"
#include "platform/messageBox.h"
#include "recording/fat/logImage.h"
#include "runtime/diagLog.h"
#include "testSupport.h"
#include "tools/toolProtocol.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using namespace fatfix;

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Collects the message boxes in place of a user.
class Messages {
public:
    Messages() {
        // The answerer captures this object, so the destructor has to take it out again before
        // texts goes away. Each box is answered at once with 1, which keeps a test from waiting
        // for a user.
        plat::SetMessageBoxAnswerer([this](const plat::MessageBoxRequest& r) {
            texts.push_back(r.text);
            return 1;
        });
    }
    ~Messages() { plat::SetMessageBoxAnswerer({}); }
    std::vector<std::string> texts;
};

TEST(DebugDialogRecord, ShowsTheCurrentRawRecordAndItsValues) {
    CDebugDialog dialog(nullptr, {});
    const std::string frame =
        std::string("\x01\x02$ZARIRU,", 10) +
        "GPSTM:20160506070809,RTCTM:20160506160810,LAT:35.681236,LON:139.767125,GX:-12,GY:980,GZ:7";
    dialog.OnDebugRecord(reinterpret_cast<const unsigned char*>(frame.data()), static_cast<int>(frame.size()));
    EXPECT_EQ(dialog.RecordLength(), static_cast<int>(frame.size()) - 2);
    EXPECT_EQ(dialog.RawText(), frame.substr(2));
    EXPECT_EQ(dialog.GpsText().rfind("緯度:35.68", 0), 0u) << dialog.GpsText();
    // Date parts are shown without padding: 20160506070809 becomes 2016/5/6 7:8:9.
    EXPECT_NE(dialog.GpsText().find("\r\nGPS日時:2016/5/6 7:8:9\r\n"), std::string::npos) << dialog.GpsText();
    EXPECT_EQ(dialog.GText(), "X:-12[mG]\r\nY:980[mG]\r\nZ:7[mG]");
    EXPECT_EQ(dialog.ClockText(), "RTC日時:2016/5/6 16:8:10");
}

TEST(DebugDialogRecord, ARecordShorterThanItsPrefixHasNoLength) {
    CDebugDialog dialog(nullptr, {});
    const unsigned char bytes[2] = {1, 2};
    // With 2 bytes the prefix is complete but nothing follows it. The smaller counts, including a
    // negative one, must not produce a negative length or a read past the two-byte array.
    for (int count : {-5, 0, 1, 2}) {
        dialog.OnDebugRecord(bytes, count);
        EXPECT_EQ(dialog.RecordLength(), 0) << count;
        EXPECT_EQ(dialog.RawText(), "") << count;
    }
    dialog.OnDebugRecord(nullptr, 40);
    EXPECT_EQ(dialog.RecordLength(), 0);
}

class DebugDialogImage : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(MountLogImage(card_.WideRoot().c_str()), '0');
        ASSERT_EQ(FormatLogImage(), 1);
        ASSERT_EQ(FatMakeDir(L"0:\\DATA"), FAT_OK);
        ASSERT_EQ(WriteFatFile(L"0:\\DATA\\A.LOG", Bytes("old text\n")), FAT_OK);
        ASSERT_TRUE(dialog_.OpenImage(card_.WideRoot()));
    }
    void TearDown() override { UnmountLogImage(); }
    // Gives a position in the current listing, or -1 if the name isn't there. Opening a folder,
    // creating or deleting changes the listing, so the tests look a name up again after such a
    // step.
    int Find(const std::wstring& name) {
        for (size_t i = 0; i < dialog_.Entries().size(); ++i)
            if (dialog_.Entries()[i].name == name) return static_cast<int>(i);
        return -1;
    }

    CardDir card_{kCardImageBytes};
    bool logPlaying_ = false;
    Messages messages_;
    // Declared last, so it is destroyed first, while logPlaying_, which its callback reads through
    // this, and the message collector still exist.
    CDebugDialog dialog_{nullptr, [this] { return logPlaying_; }};
};

TEST_F(DebugDialogImage, ListsFilesAndFoldersWithTheirPaths) {
    const int data = Find(L"DATA");
    ASSERT_GE(data, 0);
    EXPECT_TRUE(dialog_.Entries()[data].directory);
    EXPECT_EQ(dialog_.Entries()[data].line.rfind("* DATA ", 0), 0u) << dialog_.Entries()[data].line;
    ASSERT_TRUE(dialog_.OpenEntry(data));
    EXPECT_EQ(dialog_.CurrentDirectory(), L"0:\\DATA");
    const int log = Find(L"A.LOG");
    ASSERT_GE(log, 0);
    EXPECT_EQ(dialog_.Entries()[log].path, L"0:\\DATA\\A.LOG");
    // Files start with two blanks where folders have an asterisk. The 9 is the length of the text
    // written in SetUp, its line end included.
    EXPECT_NE(dialog_.Entries()[log].line.find("  A.LOG           9[byte] "), std::string::npos)
        << dialog_.Entries()[log].line;
    const int up = Find(L"..");
    ASSERT_GE(up, 0);
    EXPECT_EQ(dialog_.Entries()[up].path, L"0:");

    ASSERT_TRUE(dialog_.NewFile(L"NEW.TXT"));
    ASSERT_TRUE(dialog_.NewDirectory(L"SUB"));
    EXPECT_GE(Find(L"NEW.TXT"), 0);
    EXPECT_GE(Find(L"SUB"), 0);
    ASSERT_TRUE(dialog_.Delete(Find(L"NEW.TXT")));
    EXPECT_LT(Find(L"NEW.TXT"), 0);
    EXPECT_FALSE(dialog_.NewFile(L""));
    EXPECT_FALSE(dialog_.Delete(-1));
    // The whole list is compared, so it also shows that deleting NEW.TXT raised no message box.
    EXPECT_EQ(messages_.texts, (std::vector<std::string>{DEBUG_TEXT_NEED_NAME, DEBUG_TEXT_NEED_SELECTION}));
}

TEST_F(DebugDialogImage, EditsACopyInAPrivateFolderAndWritesItBack) {
    TempFolder scratch;
    const std::string script = scratch.Path().string() + "/editor.sh";
    const std::string seen = scratch.Path().string() + "/seen";
    {
        std::ofstream out(script);
        // The script stands in for an editor: it notes the path it was given, so the test can find
        // the copy afterwards, and appends a line to that copy.
        out << "#!/bin/sh\necho \"$1\" > " << Quote(seen) << "\nprintf 'new text\\n' >> \"$1\"\n";
    }
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    ScopedEnv visual("VISUAL", script);
    // Counts the entries of the working directory, to show later that the copy was not left there.
    const auto workingBefore = std::distance(std::filesystem::directory_iterator("."), {});

    ASSERT_TRUE(dialog_.OpenEntry(Find(L"DATA")));
    // Returns after the editor has ended and the copy has been written back, so the image can be
    // read right away.
    ASSERT_TRUE(dialog_.OpenEntry(Find(L"A.LOG")));
    std::vector<uint8_t> bytes;
    ASSERT_EQ(ReadFatFile(L"0:\\DATA\\A.LOG", &bytes), FAT_OK);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "old text\nnew text\n");

    std::ifstream in(seen);
    std::string copy;
    std::getline(in, copy);
    const std::filesystem::path copyPath(copy);
    EXPECT_EQ(copyPath.filename(), "A.LOG");
    EXPECT_NE(copyPath.parent_path(), std::filesystem::current_path());
    EXPECT_FALSE(std::filesystem::exists(copyPath.parent_path())) << "the private folder is removed";
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), {}), workingBefore);
    EXPECT_TRUE(messages_.texts.empty());
}

TEST_F(DebugDialogImage, WithoutAnEditorOrWhenItFailsTheImageStaysUnchanged) {
    ASSERT_TRUE(dialog_.OpenEntry(Find(L"DATA")));
    const int log = Find(L"A.LOG");
    {
        ScopedEnv visual("VISUAL", ""), editor("EDITOR", "");
        EXPECT_FALSE(dialog_.OpenEntry(log));
        EXPECT_EQ(messages_.texts.back(), DEBUG_TEXT_NO_EDITOR);
    }
    {
        // VISUAL may hold a whole command with arguments. The path of the copy is added at the
        // end, where sh -c sees it as $0. The command changes the copy and then exits with 3, so
        // the edit has to be dropped.
        ScopedEnv visual("VISUAL", "sh -c 'echo lost >> \"$0\"; exit 3'");
        EXPECT_FALSE(dialog_.OpenEntry(log));
        EXPECT_EQ(messages_.texts.back(), DEBUG_TEXT_FAILED);
    }
    std::vector<uint8_t> bytes;
    ASSERT_EQ(ReadFatFile(L"0:\\DATA\\A.LOG", &bytes), FAT_OK);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "old text\n");
}

TEST_F(DebugDialogImage, OpeningAnImageIsRefusedWhileALogPlays) {
    CardDir other{kCardImageBytes};
    // The dialog asks through its callback at the moment of opening, so switching the flag after
    // SetUp is enough.
    logPlaying_ = true;
    EXPECT_FALSE(dialog_.OpenImage(other.WideRoot()));
    EXPECT_EQ(messages_.texts.back(), DEBUG_TEXT_LOG_PLAYS);
    // The image in use stays mounted.
    std::vector<uint8_t> bytes;
    // SetUp wrote A.LOG to the first card's image and not to the other, so a successful read shows
    // which one is mounted.
    EXPECT_EQ(ReadFatFile(L"0:\\DATA\\A.LOG", &bytes), FAT_OK);
}

}  // namespace

namespace {

TEST(DebugRecordBox, ThePanelNeverWaitsForTheWindowWhichShowsTheNewestRecordOnce) {
    CDebugDialog dialog{nullptr, nullptr};
    // Shared between the panel's host, which puts records in, and the message handler, which takes
    // them out.
    auto box = std::make_shared<CDebugRecordBox>();
    int shown = 0;
    plat::MessageTarget target = plat::AddMessageTarget([&](UINT message, WPARAM, LPARAM) -> LRESULT {
        std::vector<unsigned char> bytes;
        // Take returns false when the box is empty. Three messages may arrive for one stored
        // record, and the later ones then end here without raising shown.
        if (message != TOOL_MSG_DEBUG_RECORD || !box->Take(&bytes)) return 0;
        dialog.OnDebugRecord(bytes.data(), static_cast<int>(bytes.size()));
        ++shown;
        return 1;
    });
    paneltest::RecordingOwner owner;
    _KOV_SPanelHost host = CDebugRecordBox::PanelHost(box, target);
    paneltest::RunningPanel<KOV_CDebugInfoPanel> panel(owner, 0, 0, false, host);
    // Three records while the main loop does not run: each barrier returns,
    // so the panel's send did not wait for the window.
    for (const std::string frame : {"##first", "##second", "##third"}) {
        PanelRecInfoData().SetCurrentFrame(frame.data(), static_cast<int>(frame.size()), 0, 0);
        panel->PostThreadCommand(PANEL_CMD_UPDATE_RECORD, 0, 0);
        // Waits until the panel's thread has worked through the command, so the next round doesn't
        // replace the current frame too early.
        ASSERT_TRUE(panel.Barrier()) << frame;
    }
    ASSERT_TRUE(PumpUntil([&] { return shown > 0; }));
    // Runs whatever the main loop still holds, so a second showing would be counted before shown
    // is compared with 1.
    while (g_main_context_iteration(nullptr, FALSE)) {}
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(dialog.RawText(), "third");
    // The frame ##third has 7 bytes, and 5 remain without the two-byte prefix.
    EXPECT_EQ(dialog.RecordLength(), 5);

    // A window that went: the record is dropped with a warning.
    plat::RemoveMessageTarget(target);
    // Capturing starts before the command is posted, otherwise the panel's thread could write its
    // warning too early to be seen.
    diag::Capture log;
    panel->PostThreadCommand(PANEL_CMD_UPDATE_RECORD, 0, 0);
    ASSERT_TRUE(panel.Barrier());
    EXPECT_TRUE(log.Contains("did not reach the debug window")) << log.Text();
    std::vector<unsigned char> bytes;
    // The record that couldn't be announced must not stay in the box, where a later Take would
    // find it.
    EXPECT_FALSE(box->Take(&bytes));
}

}  // namespace
