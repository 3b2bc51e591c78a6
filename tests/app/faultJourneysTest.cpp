// Faults while the program runs, each on its own card copy: damaged movies
// and log image, a read-only card, a second start. Nothing crashes, hangs or
// writes to the card while viewing.
#include "journey.h"

#include "platform/codePage.h"
#include "runtime/diagLog.h"
#include "runtime/uiText.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

extern char** environ;

namespace apptest {
namespace {

namespace fs = std::filesystem;

constexpr int SLOT_THUMBNAIL = 14, SLOT_MOVIE_CONTROL = 6;
// The newest continuous run: three one-minute files across the Z9999 -> A0000 wrap.
constexpr const char* kRunFiles[] = {"NORMAL/Z9998_20261210120000.mp4", "NORMAL/Z9999_20261210120000.mp4",
                                     "NORMAL/A0000_20261210120000.mp4"};

class FaultJourney : public Journey {
protected:
    int Number(const std::string& field) { return std::atoi(app->StateField(field).c_str()); }
    bool Click(int x, int y) {
        return app->Ok("move " + std::to_string(x) + " " + std::to_string(y)) &&
               app->Ok("click " + std::to_string(x) + " " + std::to_string(y));
    }
    // Shows the thumbnail of the newest run and plays it.
    void PlayNewestRun() {
        const Rect list = PanelRect(SLOT_MEDIA_LIST);
        const int y = list.top + 63;
        ASSERT_TRUE(Click(list.left + 135, y));  // its bar in the day's timeline
        Rect thumbnail;
        ASSERT_TRUE(app->Until([&] { return (thumbnail = PanelRect(SLOT_THUMBNAIL)).top == y; }));
        ASSERT_TRUE(Click(thumbnail.CentreX(), thumbnail.top + 59));  // its play button
        ASSERT_TRUE(app->Until([&] { return app->StateField("play") == "0" && Number("total") > 0; }))
            << app->Send("state");
    }
    // Clicks the seek bar at fraction of its length; the play goes on from there.
    void SeekTo(double fraction) {
        const Rect control = PanelRect(SLOT_MOVIE_CONTROL);
        const int left = control.left + 277, right = control.left + 733;  // the bar's ends
        ASSERT_TRUE(Click(left + static_cast<int>((right - left) * fraction), control.top + 20));
    }
    // The play time moves on from where it is now.
    bool KeepsPlaying() {
        const int from = Number("position");
        return app->Until([&] { return app->StateField("play") == "0" && Number("position") > from; });
    }
    std::string Log() { return ReadFile((home.Path() / "log.txt").string()); }
};

struct MovieDamage {
    const char* name;
    int file;  // of kRunFiles
    void (*damage)(const fs::path& movie);
};

const MovieDamage kMovieDamages[] = {
    {"corrupt", 1,
     [](const fs::path& movie) {
         std::fstream out(movie, std::ios::binary | std::ios::in | std::ios::out);
         out << std::string(2048, '\x5A');  // no movie header any more
     }},
    {"truncated", 1, [](const fs::path& movie) { fs::resize_file(movie, fs::file_size(movie) / 3); }},
    {"truncated-last", 2, [](const fs::path& movie) { fs::resize_file(movie, fs::file_size(movie) / 3); }},
};

void PrintTo(const MovieDamage& damage, std::ostream* out) { *out << damage.name; }

class DamagedMovieJourney : public FaultJourney, public ::testing::WithParamInterface<MovieDamage> {};

// The damaged file is skipped with a warning naming it; the entry's other
// files play as one, and the card is left as it was.
TEST_P(DamagedMovieJourney, IsSkippedWithANoticeAndTheRestPlays) {
    const MovieDamage& damage = GetParam();
    damage.damage(card / kRunFiles[damage.file]);
    const auto before = Snapshot(card);
    OpenCard(Dump("1-empty"));
    PlayNewestRun();
    // Two one-minute files are left.
    ASSERT_TRUE(app->Until([&] { return Number("total") == 120000; })) << app->Send("state");
    // The scan leaves the file out, or the player skips it, with a warning naming it.
    const std::string log = Log(), damaged = (card / kRunFiles[damage.file]).string();
    EXPECT_TRUE(log.find(damaged + " left out") != std::string::npos ||
                log.find("is skipped (" + damaged + ")") != std::string::npos)
        << log;
    Dump("2-playing");
    SeekTo(0.75);  // into the file after the first one that plays
    ASSERT_TRUE(app->Until([&] { return Number("position") >= 60000; })) << app->Send("state");
    EXPECT_TRUE(KeepsPlaying()) << app->Send("state");
    Dump("3-after-seek");
    EXPECT_EQ(app->Close(), 0);
    EXPECT_EQ(Snapshot(card), before);
}

INSTANTIATE_TEST_SUITE_P(Journey, DamagedMovieJourney, ::testing::ValuesIn(kMovieDamages),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

struct CardLoss {
    const char* name;
    void (*lose)(const fs::path& card);
};

const CardLoss kCardLosses[] = {
    {"renamed", [](const fs::path& card) { fs::rename(card, card.parent_path() / "renamed"); }},
    {"deleted", [](const fs::path& card) { fs::remove_all(card); }},
};

void PrintTo(const CardLoss& loss, std::ostream* out) { *out << loss.name; }

class LostCardJourney : public FaultJourney, public ::testing::WithParamInterface<CardLoss> {};

// The card's folder goes while a movie plays and no removal is reported, as
// when a card reader drops out. The file on show stays readable; the next one
// cannot be opened: the play ends with a notice, the panels let go of the
// card as on a removal, and the program goes on answering.
TEST_P(LostCardJourney, EndsThePlayWithANoticeAndLetsGoOfTheCard) {
    OpenCard(Dump("1-empty"));
    PlayNewestRun();
    ASSERT_TRUE(app->Until([&] { return Number("total") == 180000; })) << app->Send("state");
    GetParam().lose(card);
    ASSERT_TRUE(app->Ok("seek 57000"));  // near the end of the first file
    ASSERT_TRUE(app->Until([&] { return Number("play") == 2 && Number("entry") == 0; })) << app->Send("state");
    Dump("2-card-gone");
    std::string notice;
    plat::WideToUtf8(GetUiText(294), notice);
    const std::string boxes = app->Send("boxes");
    EXPECT_EQ(boxes.rfind("ok 1\t", 0), 0u) << boxes;
    EXPECT_NE(boxes.find(notice), std::string::npos) << boxes;
    EXPECT_EQ(Number("total"), 0) << app->Send("state");
    EXPECT_EQ(Number("position"), 0) << app->Send("state");
    EXPECT_EQ(app->StateField("path"), "") << "the card is forgotten";
    const std::string log = Log();
    EXPECT_NE(log.find("can no longer be opened"), std::string::npos) << log;
    EXPECT_NE(log.find("taken as a removed card"), std::string::npos) << log;
    EXPECT_EQ(log.find("dropped command"), std::string::npos) << log;
    EXPECT_TRUE(app->Ok("wait-idle"));
    EXPECT_EQ(app->Close(), 0);
}

INSTANTIATE_TEST_SUITE_P(Journey, LostCardJourney, ::testing::ValuesIn(kCardLosses),
                         [](const auto& info) { return std::string(info.param.name); });

// A log image whose boot sector is gone: its logs are left out, the movies
// are listed and play.
TEST_F(FaultJourney, ADamagedLogImageLeavesTheMoviesToPlay) {
    {
        std::fstream image(card / "LOG/log_system_file.bin", std::ios::binary | std::ios::in | std::ios::out);
        image << std::string(512, '\0');
    }
    const auto before = Snapshot(card);
    OpenCard(Dump("1-empty"));
    PlayNewestRun();
    EXPECT_TRUE(KeepsPlaying()) << app->Send("state");
    Dump("2-playing");
    EXPECT_EQ(app->Close(), 0);
    EXPECT_EQ(Snapshot(card), before);
}

// A card that cannot be written is viewed as any other. Root writes through
// file modes, so the test needs another user to make the card read-only.
TEST_F(FaultJourney, AReadOnlyCardIsViewedAndLeftAsItWas) {
    const auto writable = [&](bool on) {
        const auto write = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
        const auto how = on ? fs::perm_options::add : fs::perm_options::remove;
        fs::permissions(card, write, how);
        for (const auto& entry : fs::recursive_directory_iterator(card)) fs::permissions(entry.path(), write, how);
    };
    writable(false);
    if (std::ofstream(card / "probe.tmp").good()) {
        fs::remove(card / "probe.tmp");
        writable(true);
        GTEST_SKIP() << "file modes do not stop this user (root) from writing, and mounting read-only needs "
                        "privileges the tests do not take";
    }
    const auto before = Snapshot(card);
    OpenCard(Dump("1-empty"));
    PlayNewestRun();
    EXPECT_TRUE(KeepsPlaying()) << app->Send("state");
    EXPECT_EQ(app->Close(), 0);
    EXPECT_EQ(Snapshot(card), before);
    writable(true);  // the scratch folder is removed after the test
}

// A second start hands over to the running program and ends; the first one
// keeps playing.
TEST_F(FaultJourney, ASecondStartWhilePlayingHandsOverAndEnds) {
    const auto before = Snapshot(card);
    OpenCard(Dump("1-empty"));
    PlayNewestRun();
    const std::string program = std::string(std::getenv("TRAVISK_BUILD_DIR")) + "/src/app/travisk";
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t second = -1;
    ASSERT_EQ(::posix_spawn(&second, program.c_str(), nullptr, nullptr, argv, environ), 0);
    int status = -1;
    // Another process gives no event to wait for: poll it within the hang guard.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    while (::waitpid(second, &status, WNOHANG) != second) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(second, SIGKILL);
            ::waitpid(second, &status, 0);
            FAIL() << "the second start did not end";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(KeepsPlaying()) << app->Send("state");
    EXPECT_GT(Dump("2-after-second-start").width, 0);
    EXPECT_EQ(app->Close(), 0);
    EXPECT_EQ(Snapshot(card), before);
}

}  // namespace
}  // namespace apptest
