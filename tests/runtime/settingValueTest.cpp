#include "runtime/settingValue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <functional>
#include <latch>
#include <optional>
#include <string>
#include <sys/mount.h>
#include <thread>
#include <vector>

#include "runtime/diagLog.h"
#include "runtime/uiText.h"
#include "testSupport.h"

namespace fs = std::filesystem;

namespace {

const char kDefaultPlain[] =
    "WINDOW_POS_X=0\r\nWINDOW_POS_Y=0\r\nWINDOW_POS_W=-1\r\nWINDOW_POS_H=-1\r\nWINDOW_MAXIMIZED=0\r\n"
    "MOVIE_DETAIL=0\r\nCALENDAR_OPEN=1\r\nCALENDAR_DISP=0\r\nGSEN_DISP=1\r\nVOLUME=20\r\nMUTE=0\r\n"
    "MAJOR_SCALE=3\r\nMINOR_SCALE=20\r\nPLAY_MODE=0\r\nSUB_POS_X=100\r\nSUB_POS_Y=100\r\n"
    "KML_POINT_CHECK=1\r\nKML_ROUTE_CHECK=1\r\nKML_EARTH_CHECK=1\r\nKML_CYCLE=10\r\nKML_WIDTH=5\r\n"
    "KML_ALPHA=100\r\nKML_RED=0\r\nKML_GREEN=0\r\nKML_BLUE=0\r\nMOVIE_DRAW=0\r\nDRAW_INFO_SIZE=0\r\n"
    "DRAW_INFO=\r\nDATA_FOLDER_PATH=\r\nSAVE_PIC_PATH=\r\nSAVE_KML_PATH=\r\nBACKUP_PATH=\r\n";

std::vector<unsigned char> Blob(const _KOV_SSettings& values) {
    const unsigned char* data;
    int length;
    KOV_CSettingValue::GetBlob(values.DrawInfo, &data, &length);
    return std::vector<unsigned char>(data, data + length);
}

class SettingValueTest : public testing::Test {
protected:
    void SetUp() override {
        root_ = temp_.Path();
        const char* old = std::getenv("XDG_CONFIG_HOME");
        hadOld_ = old != nullptr;
        if (hadOld_) old_ = old;
        setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
        file_ = root_ / "Orvanta" / "Travisk" / "pcsw.ini";
    }
    void TearDown() override {
        if (hadOld_) setenv("XDG_CONFIG_HOME", old_.c_str(), 1);
        else unsetenv("XDG_CONFIG_HOME");
    }
    // Loads a hand-made plain text, scrambled as the program stores it.
    void LoadPlain(KOV_CSettingValue& store, const std::string& plain) {
        WriteFile(file_, KOV_CSettingValue::Scramble(plain));
        store.Load();
    }
    TempFolder temp_{"rtsvc_settings_"};
    fs::path root_, file_;
    bool hadOld_ = false;
    std::string old_;
};

TEST_F(SettingValueTest, GoldenFileOfTheDefaults) {
    KOV_CSettingValue store;
    store.InitPath();
    EXPECT_EQ(std::wstring(store.Path()), file_.wstring());
    EXPECT_EQ(store.PlainText(), kDefaultPlain);
    ASSERT_TRUE(store.Save());
    const std::string stored = ReadFile(file_);
    ASSERT_EQ(stored.size(), 488u);
    unsigned sum = 0;
    for (size_t i = 0; i < stored.size() - 2; ++i) {
        EXPECT_EQ(static_cast<char>(stored[i] ^ 0x5B), kDefaultPlain[i]) << i;
        sum += static_cast<unsigned char>(stored[i]);
    }
    EXPECT_EQ(static_cast<unsigned char>(stored[486]), sum & 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(stored[487]), (sum >> 8) & 0xFF);
    EXPECT_EQ(fs::status(file_).permissions() & fs::perms::others_read, fs::perms::none);
    // nothing but the file in its folder
    EXPECT_EQ(std::distance(fs::directory_iterator(file_.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(SettingValueTest, RoundTripOfEveryValue) {
    KOV_CSettingValue store;
    store.InitPath();
    _KOV_SSettings& v = store.Values();
    int* ints[] = {&v.WindowPosX,  &v.WindowPosY,    &v.WindowPosW,    &v.WindowPosH,    &v.WindowMaximized,
                   &v.MovieDetail, &v.CalendarOpen,  &v.CalendarDisp,  &v.GsenDisp,      &v.Volume,
                   &v.Mute,        &v.MajorScale,    &v.MinorScale,    &v.PlayMode,      &v.SubPosX,
                   &v.SubPosY,     &v.KmlPointCheck, &v.KmlRouteCheck, &v.KmlEarthCheck, &v.KmlCycle,
                   &v.KmlWidth,    &v.KmlAlpha,      &v.KmlRed,        &v.KmlGreen,      &v.KmlBlue,
                   &v.MovieDraw,   &v.DrawInfoSize};
    int n = 0;
    for (int* field : ints) {
        *field = (n * 37 - 300) * (n % 2 ? 1 : -1);
        ++n;
    }
    v.WindowPosX = INT_MIN;
    v.WindowPosY = INT_MAX;
    v.SelectedModel = 2;  // never saved
    std::vector<unsigned char> bytes;
    for (int i = 0; i < 40; ++i) bytes.push_back(static_cast<unsigned char>(i * 7 + 250));
    KOV_CSettingValue::SetBlob(&v.DrawInfo, bytes.data(), static_cast<int>(bytes.size()));
    std::wcscpy(v.DataFolderPath, L"/media/user/SD CARD");
    std::wcscpy(v.SavePicPath, L"/home/user/\u30d4\u30af\u30c1\u30e3/\u9759\u6b62\u753b");
    std::wcscpy(v.SaveKmlPath, L"/home/user/with spaces/kml");
    std::wcscpy(v.BackupPath, std::wstring(SETTING_PATH_LENGTH - 1, L'\u65e5').c_str());  // the longest that fits
    ASSERT_TRUE(store.Save());

    KOV_CSettingValue loaded;
    loaded.InitPath();
    loaded.Load();
    const _KOV_SSettings& w = loaded.Values();
    n = 0;
    for (int* field : ints) {
        size_t offset = reinterpret_cast<char*>(field) - reinterpret_cast<char*>(&v);
        EXPECT_EQ(*reinterpret_cast<const int*>(reinterpret_cast<const char*>(&w) + offset), *field) << n++;
    }
    EXPECT_EQ(w.SelectedModel, 0);
    EXPECT_EQ(Blob(w), bytes);
    EXPECT_STREQ(w.DataFolderPath, v.DataFolderPath);
    EXPECT_STREQ(w.SavePicPath, v.SavePicPath);
    EXPECT_STREQ(w.SaveKmlPath, v.SaveKmlPath);
    EXPECT_STREQ(w.BackupPath, v.BackupPath);
}

TEST_F(SettingValueTest, TextWithoutACp932FormComesBackWithQuestionMarks) {
    KOV_CSettingValue store;
    store.InitPath();
    std::wcscpy(store.Values().DataFolderPath, L"/media/caf\u00e9/\U0001F600");
    ASSERT_TRUE(store.Save());
    store.Load();
    EXPECT_STREQ(store.Values().DataFolderPath, L"/media/caf?/?");
}

TEST_F(SettingValueTest, AnyChangedByteGivesAllDefaults) {
    KOV_CSettingValue store;
    store.InitPath();
    store.Values().Volume = 77;
    std::wcscpy(store.Values().BackupPath, L"/backup");
    const unsigned char bytes[] = {1, 2, 3};
    KOV_CSettingValue::SetBlob(&store.Values().DrawInfo, bytes, 3);
    ASSERT_TRUE(store.Save());
    const std::string good = ReadFile(file_);
    for (size_t pos : {size_t{0}, good.size() / 2, good.size() - 3, good.size() - 2, good.size() - 1}) {
        std::string bad = good;
        bad[pos] = static_cast<char>(bad[pos] ^ 0x01);
        WriteFile(file_, bad);
        store.Values().Volume = 77;
        store.Load();
        EXPECT_EQ(store.Values().Volume, 20) << pos;
        EXPECT_STREQ(store.Values().BackupPath, L"") << pos;
        EXPECT_EQ(store.Values().DrawInfo, nullptr) << pos;
    }
    for (const std::string& tiny : {std::string(), std::string("\x01"), std::string("\x01\x01")}) {
        WriteFile(file_, tiny);
        store.Values().Volume = 77;
        store.Load();
        EXPECT_EQ(store.Values().Volume, 20) << tiny.size();
    }
    fs::remove(file_);
    store.Values().Volume = 77;
    store.Load();
    EXPECT_EQ(store.Values().Volume, 20);
    // a file that is not ours (plain text, right length) gives the defaults too
    WriteFile(file_, "VOLUME=35\r\n");
    store.Load();
    EXPECT_EQ(store.Values().Volume, 20);
}

TEST_F(SettingValueTest, KeyMatching) {
    struct Case {
        const char* plain;
        int volume;
    } cases[] = {
        {"VOLUME = 35\r\n", 35},
        {"VOLUME=35\r\n", 35},
        {"   VOLUME==35\r\n", 35},
        {"\tVOLUME\t=\t35\n", 35},
        {"VOLUME 35\r\n", 35},  // no '=' needed
        {"VOLUMEX=5\r\n", 0},   // the key need only be a prefix of the first word
        {"VOLUME=\r\n", 20},    // nothing after the key: not a line of any row
        {"VOLUME\r\n", 20},
        {"volume=35\r\n", 20},  // keys are case-sensitive
        {"VOLUME=-7\r\n", -7},
        {"VOLUME=+8\r\n", 8},
        {"VOLUME=abc\r\n", 0},
        {"VOLUME=12abc\r\n", 12},
        {"VOLUME=99999999999\r\n", INT_MAX},
        {"VOLUME=-99999999999\r\n", INT_MIN},
        {"VOLUME=1\r\nVOLUME=2\r\n", 2},        // the last line wins
        {"VOLUME=1\r\n\r\n\n\rVOLUME=3\r", 3},  // runs of line breaks
        {"VOLUME=1\rVOLUME=4", 1},              // text after the last line break is not a line
        {"VOLUME=5", 20},
        {"X\r\nVOLUME=6\r\nY=1\r\n", 6},
    };
    for (const Case& c : cases) {
        KOV_CSettingValue store;
        store.InitPath();
        LoadPlain(store, c.plain);
        EXPECT_EQ(store.Values().Volume, c.volume) << c.plain;
    }
    // a zero byte ends the line's text
    KOV_CSettingValue store;
    store.InitPath();
    LoadPlain(store, std::string("VOLUME=3\0"
                                 "9\r\nMUTE=1\r\n",
                                 20));
    EXPECT_EQ(store.Values().Volume, 3);
    EXPECT_EQ(store.Values().Mute, 1);
    // a longer key before its prefix: DRAW_INFO_SIZE is not taken by DRAW_INFO
    LoadPlain(store, "DRAW_INFO_SIZE=20\r\nDRAW_INFO=0x01,0x02,0x03\r\n");
    EXPECT_EQ(store.Values().DrawInfoSize, 20);
    EXPECT_EQ(Blob(store.Values()), (std::vector<unsigned char>{1, 2}));
}

TEST_F(SettingValueTest, ByteBlocks) {
    struct Case {
        const char* line;
        bool accepted;
        std::vector<unsigned char> bytes;
    } cases[] = {
        {"DRAW_INFO=0x01,0x02,0x03", true, {1, 2}},
        {"DRAW_INFO=0x01,0x02,0x04", false, {}},
        {"DRAW_INFO=0x100,0x100", false, {}},
        {"DRAW_INFO=", false, {}},
        {"DRAW_INFO=0xff,0xFF,0x0", true, {255, 255}},
        {"DRAW_INFO=a,b,1", true, {10, 11}},  // the 0x prefix is optional
        {"DRAW_INFO=0x05", false, {}},        // check of nothing is 0
        {"DRAW_INFO=0", true, {}},            // an empty block: none
        {"DRAW_INFO=0x01,,0x01", false, {}},  // an empty item is no byte
        {"DRAW_INFO=0x01 ,0x01", false, {}},  // an item must end at its comma
        {"DRAW_INFO=-1,0xff", false, {}},
        {"DRAW_INFO=0x01,0x01 ", false, {}},
        {"DRAW_INFO=0x01,0x", false, {}},
        {"DRAW_INFO=0x01,0x999999999999999999999", false, {}},
        {"DRAW_INFO = 0x10,0x10", true, {16}},
    };
    const unsigned char earlier[] = {9, 9, 9};
    for (const Case& c : cases) {
        KOV_CSettingValue store;
        store.InitPath();
        LoadPlain(store, std::string("DRAW_INFO=0x09,0x09,0x09,0x9\r\n") + c.line + "\r\n");
        if (c.accepted) {
            EXPECT_EQ(Blob(store.Values()), c.bytes) << c.line;
            EXPECT_EQ(store.Values().DrawInfo == nullptr, c.bytes.empty()) << c.line;
        } else {
            EXPECT_EQ(Blob(store.Values()), std::vector<unsigned char>(earlier, earlier + 3)) << c.line;
        }
    }
    // an empty block is written as the key alone and reads back as none
    KOV_CSettingValue store;
    store.InitPath();
    ASSERT_TRUE(store.Save());
    store.Load();
    EXPECT_EQ(store.Values().DrawInfo, nullptr);
    const unsigned char one[] = {0xAB};
    KOV_CSettingValue::SetBlob(&store.Values().DrawInfo, one, 1);
    EXPECT_NE(store.PlainText().find("DRAW_INFO=0xab,0xab\r\n"), std::string::npos);
}

TEST_F(SettingValueTest, TextValuesAreRefusedWhenTooLong) {
    KOV_CSettingValue store;
    store.InitPath();
    const std::string fits(SETTING_PATH_LENGTH - 1, 'a');
    const std::string tooLong(SETTING_PATH_LENGTH, 'b');
    LoadPlain(store, "BACKUP_PATH=" + fits + "\r\nBACKUP_PATH=" + tooLong + "\r\nSAVE_PIC_PATH=" + tooLong + "\r\n");
    EXPECT_EQ(std::wstring(store.Values().BackupPath), std::wstring(fits.begin(), fits.end()));
    EXPECT_STREQ(store.Values().SavePicPath, L"");
    // CP932 text values: "日本語" and half-width katakana
    LoadPlain(store, "SAVE_KML_PATH=/\x93\xfa\x96\x7b\x8c\xea/\xb1\r\n");
    EXPECT_STREQ(store.Values().SaveKmlPath, L"/\u65e5\u672c\u8a9e/\uff71");
}

// A folder name may hold a line break on Linux; written raw it would become
// lines of their own, and keys of our own, on the next load.
TEST_F(SettingValueTest, TextValuesWithLineBreaksAreNotSaved) {
    const wchar_t* const injected[] = {L"/data\nVOLUME=99", L"/data\rVOLUME=99", L"\nVOLUME=99\r"};
    for (const wchar_t* value : injected) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(value)));
        KOV_CSettingValue store;
        store.InitPath();
        store.ResetToDefaults();
        std::wcscpy(store.Values().DataFolderPath, value);
        std::wcscpy(store.Values().BackupPath, L"/backup");
        diag::Capture log;
        ASSERT_TRUE(store.Save());
        EXPECT_NE(log.Text().find("DATA_FOLDER_PATH"), std::string::npos) << log.Text();
        KOV_CSettingValue loaded;
        loaded.InitPath();
        loaded.Load();
        EXPECT_EQ(loaded.Values().Volume, 20);
        EXPECT_STREQ(loaded.Values().DataFolderPath, L"");
        EXPECT_STREQ(loaded.Values().BackupPath, L"/backup");
    }
}

TEST_F(SettingValueTest, FailedSaveLeavesTheOldFile) {
    KOV_CSettingValue store;
    store.InitPath();
    store.Values().Volume = 40;
    ASSERT_TRUE(store.Save());
    const std::string before = ReadFile(file_);
    // a file system too full for the new file
    const fs::path folder = file_.parent_path();
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=4k") != 0) GTEST_SKIP() << "cannot mount here";
    struct Unmount {
        const fs::path& folder;
        ~Unmount() { ::umount2(folder.c_str(), MNT_DETACH); }
    } unmount{folder};
    WriteFile(file_, before);
    WriteFile(folder / "filler", std::string(4096, 'x'));
    std::wcscpy(store.Values().DataFolderPath, std::wstring(200, L'x').c_str());
    EXPECT_FALSE(store.Save());
    EXPECT_EQ(ReadFile(file_), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
}

// A folder the settings cannot be written to: the failed save is logged, and
// handed out once, with the folder, for the user to hear it.
TEST_F(SettingValueTest, AFailedSaveIsHandedOutOnceWithItsFolder) {
    const fs::path folder = root_ / "Orvanta" / "Travisk";
    struct Case {
        const char* label;
        bool unprivileged;                  // the user may not write what root may
        std::function<void()> spoil, mend;  // run before InitPath, and after the case
    } cases[] = {
        {"config home is a file", false, [&] { WriteFile(root_ / "Orvanta", "not a folder"); },
         [&] { fs::remove(root_ / "Orvanta"); }},
        {"settings folder read-only", true,
         [&] {
             fs::create_directories(folder);
             fs::permissions(root_, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
             SetTreeWritable(root_ / "Orvanta", false);
         },
         [&] {
             SetTreeWritable(root_ / "Orvanta", true);
             fs::remove_all(root_ / "Orvanta");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        c.spoil();
        KOV_CSettingValue store;
        store.InitPath();
        std::wstring told = L"untouched";
        EXPECT_FALSE(store.TakeSaveFailure(&told)) << "nothing failed yet";
        {
            std::optional<AsUnprivilegedUser> user;
            if (c.unprivileged) {
                user.emplace();
                if (!user->Active()) {
                    c.mend();
                    GTEST_SKIP() << user->Reason();
                }
            }
            diag::Capture log;
            EXPECT_FALSE(store.Save());
            EXPECT_TRUE(log.Contains("could not be written")) << log.Text();
            EXPECT_FALSE(store.Save());
        }
        ASSERT_TRUE(store.TakeSaveFailure(&told));
        EXPECT_EQ(told, folder.wstring());
        EXPECT_FALSE(store.TakeSaveFailure(&told)) << "told once";
        EXPECT_FALSE(fs::exists(file_));
        c.mend();
        // A place that takes the settings again starts anew.
        store.InitPath();
        EXPECT_TRUE(store.Save());
        EXPECT_FALSE(store.TakeSaveFailure(&told));
        fs::remove_all(root_ / "Orvanta");
    }
}

TEST_F(SettingValueTest, NoPathMeansDefaultsAndNoFile) {
    KOV_CSettingValue store;
    EXPECT_STREQ(store.Path(), L"");
    store.Values().Volume = 3;
    store.Load();
    EXPECT_EQ(store.Values().Volume, 20);
    EXPECT_FALSE(store.Save());
    setenv("XDG_CONFIG_HOME", (root_ / std::string(280, 'x')).c_str(), 1);
    store.InitPath();
    EXPECT_STREQ(store.Path(), L"");
}

TEST_F(SettingValueTest, BlobsAndModelText) {
    SettingBlob block = nullptr;
    const unsigned char* data = reinterpret_cast<const unsigned char*>(1);
    int length = -1;
    KOV_CSettingValue::GetBlob(block, &data, &length);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(length, 0);
    const unsigned char bytes[300] = {7};
    KOV_CSettingValue::SetBlob(&block, bytes, 300);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block[0], 300 & 0xFF);
    EXPECT_EQ(block[1], 300 >> 8);
    EXPECT_EQ(block[4], 7);
    KOV_CSettingValue::GetBlob(block, &data, &length);
    EXPECT_EQ(length, 300);
    KOV_CSettingValue::SetBlob(&block, bytes, 0);
    EXPECT_EQ(block, nullptr);
    KOV_CSettingValue::SetBlob(&block, nullptr, 5);
    EXPECT_EQ(block, nullptr);

    KOV_CSettingValue store;
    for (auto [model, text] : {std::pair{1, 129}, {2, 130}, {0, 1}, {3, 1}}) {
        store.Values().SelectedModel = model;
        EXPECT_EQ(store.GetModelText(), GetUiText(text));
    }
}

TEST_F(SettingValueTest, LoadsAndSavesFromSeveralThreads) {
    KOV_CSettingValue store;
    store.InitPath();
    ASSERT_TRUE(store.Save());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&store, t] {
            for (int i = 0; i < 20; ++i) {
                if (t % 2) store.Load();
                else store.Save();
            }
        });
    }
    for (auto& th : threads) th.join();
    store.Load();
    EXPECT_EQ(store.Values().Volume, 20);
}

// The control bar sets the play mode on its thread while the players read
// it on theirs and the main window loads and saves: every read sees a whole
// mode, and the last one set is what is saved.
TEST_F(SettingValueTest, PlayModeIsSharedBetweenThreads) {
    KOV_CSettingValue store;
    store.InitPath();
    ASSERT_TRUE(store.Save());
    std::latch start(3);
    std::atomic<int> outside{0};
    std::thread writer([&] {
        start.arrive_and_wait();
        for (int i = 0; i < 300; ++i) store.SetPlayMode(i % 3);
    });
    std::thread reader([&] {
        start.arrive_and_wait();
        for (int i = 0; i < 300; ++i) {
            const int mode = store.GetPlayMode();
            if (mode < 0 || mode > 2) ++outside;
        }
    });
    std::thread saver([&] {
        start.arrive_and_wait();
        for (int i = 0; i < 10; ++i) {
            store.Save();
            store.Load();
        }
    });
    writer.join();
    reader.join();
    saver.join();
    EXPECT_EQ(outside.load(), 0);
    store.SetPlayMode(2);
    ASSERT_TRUE(store.Save());
    KOV_CSettingValue again;
    again.InitPath();
    again.Load();
    EXPECT_EQ(again.GetPlayMode(), 2);
}

}  // namespace
