// Cards the way a driver brings them besides the recorder's own card: a
// backup folder the program wrote, a card copied somewhere down a disk, a
// card missing some of the recorder's folders, and loose files dropped on
// the window.
#include "playJourney.h"

#include "fixtures/sampleCard.h"
#include "platform/codePage.h"
#include "recording/dataReader.h"
#include "recording/fat/logImage.h"
#include "recording/qsfatDatareadGeneMgt.h"

#include <algorithm>
#include <functional>

namespace apptest {
namespace {

namespace fs = std::filesystem;

std::wstring Wide(const fs::path& path) {
    std::wstring wide;
    EXPECT_TRUE(plat::Utf8ToWide(path.string(), wide)) << path;
    return wide;
}

// What the backup tool writes when every entry of every list is chosen: the
// card's recordings copied by the program's own copy into destination.
void WriteBackup(const fs::path& card, const fs::path& destination) {
    fs::create_directories(destination);
    KOV_CQsfatDatareadGeneMgt reader;
    _KOV_SRecCalendar calendar;
    ASSERT_EQ(reader.ReadAll(Wide(card).c_str(), &calendar, nullptr, nullptr), READALL_DONE);
    ASSERT_TRUE(KOV_CDataReader::FinishCalendar(&calendar));
    for (int list = 0; list < REC_LIST_COUNT; ++list)
        for (const _KOV_SRecDayItem* item : calendar.items[list])
            ASSERT_EQ(reader.CopySelected(item, Wide(destination).c_str(), 0, nullptr, 0, nullptr, nullptr),
                      COPY_RESULT_OK);
    // The scan mounted the card's log image to read its logs.
    UnmountLogImage();
}

std::vector<std::string> FilesIn(const fs::path& folder) {
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file()) files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

class CardJourney : public PlayJourney {
protected:
    // Plays the shown bar and waits until its pictures move on.
    void PlaysOnFrom(int total) {
        ASSERT_NO_FATAL_FAILURE(PlayShown(total));
        const plat::DecodedPng first = SettledDump("3-playing");
        State s;
        ASSERT_TRUE(app->Until([&] {
            s = Fields();
            return Number(s, "position") >= kFrameMs;
        })) << app->Send("state");
        ExpectNotAheadOfWallClock(s);
        EXPECT_GT(Changed(first, SettledDump("4-later"), PanelRect(PANEL_SLOT_MOVIE)), 0);
    }

    // Drops the files (one drop) and waits until the calendar drew them.
    void DropFiles(const std::vector<std::string>& files) {
        const plat::DecodedPng before = Dump("0-before-drop");
        std::string command = "drop";
        for (const auto& f : files) command += " " + f;
        // Loose files keep the source path of the card opened before: only
        // the calendar tells the scan ended.
        ASSERT_TRUE(app->Ok(command));
        const Rect calendar = PanelRect(PANEL_SLOT_CALENDAR);
        ASSERT_TRUE(app->Until([&] { return Changed(before, Dump("0-dropped"), calendar) > 0; }));
    }
};

// A folder that stands for a card, made from the sample card.
struct CardCopy {
    const char* name;
    std::function<void(const fs::path& card, const fs::path& made)> make;
    bool sameCalendar;  // shows the card's months and marks
    int runMs;          // of the first run of 2026-12-08
    friend void PrintTo(const CardCopy& copy, std::ostream* out) { *out << copy.name; }
};

const CardCopy kCopies[] = {
    // The logs leave the card's log image as plain files.
    {"Backup",
     [](const fs::path& card, const fs::path& made) {
         ASSERT_NO_FATAL_FAILURE(WriteBackup(card, made));
         for (const char* folder : {"NORMAL", "EVGS", "EVSW", "LOG"}) EXPECT_FALSE(FilesIn(made / folder).empty());
     },
     true, kRunMs},
    {"CopyDownADisk",
     [](const fs::path& card, const fs::path& made) {
         fs::create_directories(made.parent_path());
         fs::copy(card, made, fs::copy_options::recursive);
     },
     true, kRunMs},
    // The G-sensor event no longer takes over the run's last part: three files.
    {"OnlyNormal",
     [](const fs::path& card, const fs::path& made) {
         fs::create_directories(made / "NORMAL");
         fs::copy(card / "NORMAL", made / "NORMAL");
     },
     false, 3 * 60000},
};

class CardCopyJourney : public CardJourney, public ::testing::WithParamInterface<CardCopy> {};

TEST_P(CardCopyJourney, OpensLikeTheCardAndABarPlays) {
    const fs::path made = home.Path() / "Documents" / "trips" / "2026-12-13" / "card";
    ASSERT_NO_FATAL_FAILURE(GetParam().make(card, made));
    ASSERT_NO_FATAL_FAILURE(ShowThumbnail(8));
    const plat::DecodedPng cardDay = beforeBar;
    Start();
    ASSERT_NO_FATAL_FAILURE(ShowThumbnail(8, made));
    const int changed = Changed(cardDay, beforeBar, PanelRect(PANEL_SLOT_CALENDAR));
    if (GetParam().sameCalendar) EXPECT_EQ(changed, 0) << "the month or its marks differ from the card's";
    else EXPECT_GT(changed, 0) << "the marks of what is missing still show";
    ASSERT_NO_FATAL_FAILURE(PlaysOnFrom(GetParam().runMs));
    EXPECT_EQ(app->Close(), 0);
}

INSTANTIATE_TEST_SUITE_P(Copies, CardCopyJourney, ::testing::ValuesIn(kCopies),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CardJourney, MoviesAndLogsDroppedTogetherShowTheirDaysAndAMoviePlays) {
    const fs::path backup = home.Path() / "backup";
    ASSERT_NO_FATAL_FAILURE(WriteBackup(card, backup));
    std::vector<std::string> files = FilesIn(backup / "NORMAL");
    const std::vector<std::string> logs = FilesIn(backup / "LOG");
    ASSERT_FALSE(logs.empty());
    files.insert(files.end(), logs.begin(), logs.end());
    ASSERT_NO_FATAL_FAILURE(DropFiles(files));
    ASSERT_NO_FATAL_FAILURE(ShowBarOf(8));
    EXPECT_TRUE(HasPlace("bar " + std::to_string(REC_LIST_LOG) + " 8")) << "the dropped logs show on their day";
    ASSERT_NO_FATAL_FAILURE(PlaysOnFrom(3 * 60000));
    EXPECT_EQ(app->Close(), 0);
}

// Each drop stands for itself: a log dropped after a movie replaces it.
TEST_F(CardJourney, OneMovieDroppedAloneShowsItsDayAndPlaysThenALogDroppedReplacesIt) {
    const fs::path backup = home.Path() / "backup";
    ASSERT_NO_FATAL_FAILURE(WriteBackup(card, backup));
    ASSERT_NO_FATAL_FAILURE(DropFiles({(card / "NORMAL" / "A0002_20261208083000.mp4").string()}));
    ASSERT_NO_FATAL_FAILURE(ShowBarOf(8));
    const std::string logBar = "bar " + std::to_string(REC_LIST_LOG) + " 8";
    EXPECT_FALSE(HasPlace(logBar));
    ASSERT_NO_FATAL_FAILURE(PlaysOnFrom(60000));

    ASSERT_NO_FATAL_FAILURE(DropFiles({FilesIn(backup / "LOG").front()}));
    At("click", "day 8");
    ASSERT_TRUE(app->Until([&] { return HasPlace(logBar); })) << app->Send("state");
    EXPECT_FALSE(HasPlace("bar " + std::to_string(kNormalList) + " 8"));
    const State s = Fields();
    EXPECT_NE(Number(s, "play"), kPlaying) << app->Send("state");
    EXPECT_EQ(Number(s, "pause"), 0) << "the control still offers to pause what no longer plays";
    Dump("5-log-dropped");
    EXPECT_EQ(app->Close(), 0);
}

}  // namespace
}  // namespace apptest
