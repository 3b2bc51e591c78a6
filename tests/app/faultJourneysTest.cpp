// Faults while the program runs, each on its own card copy: damaged movies
// and log image, a read-only card, a second start. Nothing crashes, hangs or
// writes to the card while viewing. Each runs twice: as the test's own user
// and as one whom file modes bind (the tests run as root, which they never
// stop), owning its settings folder and card as a desktop user would.
#include "journey.h"

#include "platform/codePage.h"
#include "recording/recCalendar.h"
#include "runtime/diagLog.h"
#include "runtime/uiText.h"
#include "shell/mainWindow.h"
#include "fixtures/movieFixture.h"
#include "fixtures/sampleCard.h"
#include "tools/dialogCommon.h"
#include "tools/productSettingDlg.h"

extern "C" {
#include <libavformat/version_major.h>
}

#include <signal.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <tuple>

namespace apptest {
namespace {

namespace fs = std::filesystem;

// The newest continuous run: three one-minute files across the Z9999 -> A0000 wrap.
constexpr const char* kRunFiles[] = {"NORMAL/Z9998_20261210120000.mp4", "NORMAL/Z9999_20261210120000.mp4",
                                     "NORMAL/A0000_20261210120000.mp4"};

// Who runs the program.
enum class Runner { Self, Unprivileged };
const Runner kRunners[] = {Runner::Self, Runner::Unprivileged};
std::string NameOf(Runner runner) { return runner == Runner::Self ? "self" : "unprivileged"; }
void PrintTo(Runner runner, std::ostream* out) { *out << NameOf(runner); }

// A box's text as the control channel lists it.
std::string Listed(const std::string& text) {
    std::string line = text;
    for (char& c : line)
        if (c == '\n' || c == '\t' || c == '\r') c = ' ';
    return line;
}

class FaultJourney : public Journey {
protected:
    void SetUpAs(Runner runner) {
        unprivileged = runner == Runner::Unprivileged;
        Journey::SetUp();
    }
    int Number(const std::string& field) { return std::atoi(app->StateField(field).c_str()); }
    bool Click(int x, int y) {
        return app->Ok("move " + std::to_string(x) + " " + std::to_string(y)) &&
               app->Ok("click " + std::to_string(x) + " " + std::to_string(y));
    }
    // Clicks the seek bar at fraction of its length; the play goes on from there.
    void SeekTo(double fraction) {
        const Rect control = PanelRect(PANEL_SLOT_MOVIE_CONTROL);
        const int left = control.left + 277, right = control.left + 733;  // the bar's ends
        ASSERT_TRUE(Click(left + static_cast<int>((right - left) * fraction), control.top + 20));
    }
    // The play time moves on from where it is now.
    bool KeepsPlaying() {
        const int from = Number("position");
        return app->Until([&] { return app->StateField("play") == "0" && Number("position") > from; });
    }
    std::string Log() { return ReadFile((home.Path() / "log.txt").string()); }
    // The boxes shown so far, each "caption: text".
    std::vector<std::string> Boxes() {
        std::istringstream answer(app->Send("boxes"));
        std::string field;
        std::vector<std::string> boxes;
        std::getline(answer, field, '\t');  // "ok N"
        while (std::getline(answer, field, '\t')) boxes.push_back(field);
        return boxes;
    }
};

class RunnerJourney : public FaultJourney, public ::testing::WithParamInterface<Runner> {
protected:
    void SetUp() override { SetUpAs(GetParam()); }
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

class DamagedMovieJourney : public FaultJourney, public ::testing::WithParamInterface<std::tuple<MovieDamage, Runner>> {
protected:
    void SetUp() override { SetUpAs(std::get<1>(GetParam())); }
};

// The damaged file is skipped with a warning naming it; the entry's other
// files play as one, and the card is left as it was.
TEST_P(DamagedMovieJourney, IsSkippedWithANoticeAndTheRestPlays) {
    const MovieDamage& damage = std::get<0>(GetParam());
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

INSTANTIATE_TEST_SUITE_P(Journey, DamagedMovieJourney,
                         ::testing::Combine(::testing::ValuesIn(kMovieDamages), ::testing::ValuesIn(kRunners)),
                         [](const auto& info) {
                             std::string name = std::get<0>(info.param).name;
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name + "_" + NameOf(std::get<1>(info.param));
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
    plat::WideToUtf8(GetUiText(UI_TEXT_PLAY_FAILED), notice);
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

// A movie a power loss cut short, an empty one, a movie's name on something
// else and a log image without its boot sector: one box names them all with
// why, the rest is listed and plays, and the card is left as it was.
TEST_P(RunnerJourney, FilesLeftOutAreNamedInOneBoxAndTheRestPlays) {
    const struct {
        const char* name;
        int reason;
        void (*make)(const fs::path& file);
    } damages[] = {
        // In the order the scan meets them: the log image, continuous runs by
        // time, event movies.
        {"LOG/log_system_file.bin", REC_LEFT_OUT_LOG_IMAGE,
         [](const fs::path& file) {
             std::fstream image(file, std::ios::binary | std::ios::in | std::ios::out);
             image << std::string(512, '\0');
         }},
        {"NORMAL/Z9999_20261210120000.mp4", REC_LEFT_OUT_CUT_SHORT,
         [](const fs::path& file) { fs::resize_file(file, fs::file_size(file) / 3); }},
        {"NORMAL/A0006_20261211090000.mp4", REC_LEFT_OUT_EMPTY, [](const fs::path& file) { std::ofstream{file}; }},
        {"EVGS/A0007_20261211091000.MP4", REC_LEFT_OUT_NOT_MOVIE,
         [](const fs::path& file) { std::ofstream{file} << "not a movie\n"; }},
        // a movie header alone whose tables claim 4,294,967,295 samples
        {"EVGS/A0008_20261211092000.MP4", REC_LEFT_OUT_DAMAGED,
         [](const fs::path& file) { fs::copy_file(fixtures::Movie("hollow"), file); }},
    };
    for (const auto& d : damages) d.make(card / d.name);
    const auto before = Snapshot(card);
    OpenCard(Dump("1-empty"));
    ASSERT_TRUE(app->Until([&] { return !Boxes().empty(); }));
    Dump("2-listed");
    PlayNewestRun();
    ASSERT_TRUE(app->Until([&] { return Number("total") == 120000; })) << app->Send("state");  // two files of three
    EXPECT_TRUE(KeepsPlaying()) << app->Send("state");
    Dump("3-playing");
    std::vector<_KOV_SRecLeftOut> leftOut;
    for (const auto& d : damages) leftOut.push_back({std::wstring(d.name, d.name + std::strlen(d.name)), d.reason});
    EXPECT_EQ(Boxes(), std::vector<std::string>{Listed(ToolText(UI_TEXT_WARNING) + ": " + LeftOutNotice(leftOut))});
    EXPECT_EQ(app->Close(), 0);
    EXPECT_EQ(Snapshot(card), before);
}

// Sets every byte of a movie's media data (its top-level 'mdat' boxes) to
// zero and leaves its index whole, as sectors that came back blank.
void BlankMedia(const fs::path& movie) {
    std::fstream file(movie, std::ios::binary | std::ios::in | std::ios::out);
    const uint64_t size = fs::file_size(movie);
    uint64_t at = 0;
    while (at + 8 <= size) {
        unsigned char head[16] = {};
        file.seekg(static_cast<std::streamoff>(at));
        file.read(reinterpret_cast<char*>(head), 16);
        uint64_t length = 0, header = 8;
        for (int i = 0; i < 4; ++i) length = length << 8 | head[i];
        if (length == 1) {
            length = 0;
            for (int i = 8; i < 16; ++i) length = length << 8 | head[i];
            header = 16;
        }
        if (length < header || length > size - at) break;
        if (std::memcmp(head + 4, "mdat", 4) == 0) {
            file.seekp(static_cast<std::streamoff>(at + header));
            const std::string zeros(static_cast<size_t>(length - header), '\0');
            file.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
        }
        at += length;
    }
}

// A movie of the run whose media bytes are all zero is listed (last of its
// run: its data frames tell no time), and its play ends before its first
// picture: a box names it as a damaged movie, the play goes on to the next
// entry, and the card is left as it was.
TEST_P(RunnerJourney, AMovieThatShowsNoPictureIsNamedAndThePlayGoesOn) {
    BlankMedia(card / kRunFiles[2]);
    const auto before = Snapshot(card);
    OpenCard(Dump("1-empty"));
    PlayNewestRun();
    ASSERT_TRUE(app->Until([&] { return Number("total") == 180000; })) << app->Send("state");
    ASSERT_TRUE(app->Ok("seek 117000"));  // near the end of the second file
    ASSERT_TRUE(app->Until([&] { return !Boxes().empty(); })) << app->Send("state");
    const std::vector<_KOV_SRecLeftOut> damaged{{L"NORMAL/A0000_20261210120000.mp4", REC_LEFT_OUT_DAMAGED}};
    EXPECT_EQ(Boxes(), std::vector<std::string>{Listed(ToolText(UI_TEXT_WARNING) + ": " + LeftOutNotice(damaged))});
    EXPECT_TRUE(KeepsPlaying()) << app->Send("state");
    Dump("2-playing-on");
    const std::string log = Log();
    EXPECT_NE(log.find("its play ended before its first picture"), std::string::npos) << log;
    EXPECT_EQ(app->Close(), 0);
    EXPECT_EQ(Snapshot(card), before);
}

// How a card is made read-only: its write bits taken away, or a read-only
// bind mount (as a write-protected medium mounts).
enum class ReadOnly { Modes, Mount };
std::string NameOf(ReadOnly how) { return how == ReadOnly::Modes ? "modes" : "mount"; }
void PrintTo(ReadOnly how, std::ostream* out) { *out << NameOf(how); }

class ReadOnlyCardJourney : public FaultJourney, public ::testing::WithParamInterface<std::tuple<ReadOnly, Runner>> {
protected:
    void SetUp() override {
        ::setenv("TRAVISK_TEST_CARD", card.c_str(), 1);  // a card the settings editor opens on
        SetUpAs(std::get<1>(GetParam()));
    }
    void TearDown() override {
        if (m_mounted) ::umount2(card.c_str(), MNT_DETACH);
        if (m_modes) SetTreeWritable(card, true);  // the scratch folder is removed after the test
        ::unsetenv("TRAVISK_TEST_CARD");
        FaultJourney::TearDown();
    }
    // Takes every write bit away; false when this user writes through them.
    bool TakeWriteBits() {
        SetTreeWritable(card, false);
        m_modes = true;
        return !(::geteuid() == 0 && !unprivileged);
    }
    // Binds the card read-only onto itself; "" or why not.
    std::string MountReadOnly() {
        if (::geteuid() != 0) return "a read-only bind mount needs root";
        if (::mount(card.c_str(), card.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return std::string("cannot bind the card: ") + std::strerror(errno);
        m_mounted = true;
        if (::mount(nullptr, card.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            return std::string("cannot make the bind read-only: ") + std::strerror(errno);
        return "";
    }
    std::string WaitForm() {
        std::string form;
        app->Until([&] { return (form = app->Send("form")).rfind("ok", 0) == 0; });
        return form;
    }

private:
    bool m_mounted = false;
    bool m_modes = false;
};

// A card that cannot be written is viewed as any other. A settings save tells
// why it cannot be done: a read-only medium is the card's write protection; a
// card whose folders the user may not write is named, and the editor stays
// open for another try. Nothing on the card changes.
TEST_P(ReadOnlyCardJourney, IsViewedAndASaveTellsWhyItCannotBeDone) {
    const ReadOnly how = std::get<0>(GetParam());
    std::string refused;  // the box of the refused save
    if (how == ReadOnly::Modes) {
        if (!TakeWriteBits())
            GTEST_SKIP() << "file modes do not stop root from writing: the unprivileged run covers this";
        refused = Listed(ToolText(GetUiTextWith(UI_TEXT_WRITE_NOT_PERMITTED, (card / "config").wstring()).c_str()));
    } else {
        const std::string why = MountReadOnly();
        if (!why.empty()) GTEST_SKIP() << why;
        refused = Listed(ToolText(UI_TEXT_CARD_WRITE_PROTECTED));
    }
    const auto before = Snapshot(card);
    OpenCard(Dump("1-empty"));
    PlayNewestRun();
    EXPECT_TRUE(KeepsPlaying()) << app->Send("state");

    // The settings editor opens from the menu bar's settings button; its save
    // is asked to go ahead.
    const Rect bar = PanelRect(PANEL_SLOT_MENU_BAR);
    ASSERT_TRUE(Click(bar.right - 41, bar.CentreY()));
    ASSERT_EQ(WaitForm().rfind("ok", 0), 0u);
    ASSERT_TRUE(app->Ok("answer-box " + std::to_string(plat::IDYES)));
    ASSERT_TRUE(app->Ok("form-press " + std::to_string(SETTING_SAVE)));
    ASSERT_TRUE(app->Until([&] { return Boxes().size() >= 2; })) << app->Send("boxes");
    EXPECT_NE(Boxes().back().find(refused), std::string::npos) << app->Send("boxes");
    Dump("2-refused");
    if (how == ReadOnly::Modes) {
        EXPECT_EQ(WaitForm().rfind("ok", 0), 0u);  // still open
        ASSERT_TRUE(app->Ok("form-press " + std::to_string(SETTING_CANCEL)));
    }
    ASSERT_TRUE(app->Until([&] { return app->Send("form") == "error no form"; }));
    EXPECT_TRUE(KeepsPlaying()) << app->Send("state");
    EXPECT_EQ(app->Close(), 0);
    EXPECT_EQ(Snapshot(card), before);
}

INSTANTIATE_TEST_SUITE_P(Journey, ReadOnlyCardJourney,
                         ::testing::Combine(::testing::Values(ReadOnly::Modes, ReadOnly::Mount),
                                            ::testing::ValuesIn(kRunners)),
                         [](const auto& info) {
                             return NameOf(std::get<0>(info.param)) + "_" + NameOf(std::get<1>(info.param));
                         });

// FFmpeg missing, as on a broken installation (its format library a file
// that is not a library): the program runs on, and a movie played ends at
// once with the notice that the media libraries could not be loaded, told
// once a run; a second play ends as cleanly without another box.
class NoFfmpegJourney : public FaultJourney {
protected:
    void SetUp() override {
        const fs::path library = broken.Path() / ("libavformat.so." + std::to_string(LIBAVFORMAT_VERSION_MAJOR));
        std::ofstream(library) << "not a library\n";
        // The card's movies are made (by the ffmpeg tool, which the stand-in
        // would stop) before the program is started with it.
        fixtures::MakeSampleCard((broken.Path() / "card").string());
        ::setenv("LD_LIBRARY_PATH", broken.Path().c_str(), 1);
        SetUpAs(Runner::Self);
        ::unsetenv("LD_LIBRARY_PATH");
    }
    TempFolder broken;
};

TEST_F(NoFfmpegJourney, APlayEndsWithTheLibrariesNoticeOnceARun) {
    OpenCard(Dump("1-empty"));
    std::string notice;
    plat::WideToUtf8(GetUiText(UI_TEXT_NO_MEDIA_LIBRARIES), notice);
    const std::string refused = "the entry is not played: the media libraries could not be loaded";
    for (int play = 1; play <= 2; ++play) {
        SCOPED_TRACE(play);
        int x = 0, y = 0;
        ASSERT_TRUE(app->Until([&] { return PlaceOf("bar " + std::to_string(REC_LIST_NORMAL) + " 10", &x, &y); }));
        ASSERT_TRUE(Click(x, y));
        ASSERT_TRUE(app->Until([&] { return PlaceOf("thumb-play", &x, &y); })) << app->Send("state");
        ASSERT_TRUE(Click(x, y));
        ASSERT_TRUE(app->Until([&] {
            const std::string log = Log();
            size_t n = 0;
            for (size_t at = log.find(refused); at != std::string::npos; at = log.find(refused, at + 1)) ++n;
            return n == static_cast<size_t>(play);
        })) << Log();
        ASSERT_TRUE(app->Ok("wait-idle"));
        const std::vector<std::string> boxes = Boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_NE(boxes[0].find(Listed(notice)), std::string::npos) << boxes[0];
        EXPECT_EQ(Number("total"), 0) << app->Send("state");
    }
    const std::string log = Log();
    EXPECT_EQ(log.find("FFmpeg could not be loaded"), log.rfind("FFmpeg could not be loaded")) << "logged once";
    EXPECT_NE(log.find("FFmpeg could not be loaded"), std::string::npos) << log;
    Dump("2-after-two-plays");
    EXPECT_EQ(app->Close(), 0);
}

// A second start hands over to the running program and ends; the first one
// keeps playing.
TEST_P(RunnerJourney, ASecondStartWhilePlayingHandsOverAndEnds) {
    const auto before = Snapshot(card);
    OpenCard(Dump("1-empty"));
    PlayNewestRun();
    const pid_t second = app->StartAnother();
    ASSERT_GT(second, 0);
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

// What a caller running as user meets on the control channel at socket: 0
// the channel hung up on it at once; 13 it waited for a command, as for one
// of its own; other values a failure on the way. Only async-signal-safe calls
// run in the child: the test has threads.
int CallControlAs(uid_t user, const std::string& socket) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(user, user, user) != 0 || ::setresuid(user, user, user) != 0)
            ::_exit(10);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(11);
        timeval guard{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
        char answer[64];
        const ssize_t got = ::read(fd, answer, sizeof answer);
        ::_exit(got == 0 ? 0 : got > 0 ? 12 : 13);
    }
    int status = -1;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The control channel drives the whole program: its socket is its user's
// alone, in a folder only that user may enter, and a caller of another user
// is turned away even where modes would let it in.
TEST_P(RunnerJourney, TheControlChannelServesOnlyItsOwnUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to call as another user";
    const fs::path socket = app->SocketPath();
    const fs::path folder = socket.parent_path();
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    const uid_t programUser = info.st_uid;
    ASSERT_EQ(::stat(socket.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    fs::permissions(home.Path(), fs::perms::others_exec, fs::perm_options::add);
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(socket.c_str(), 0777), 0);
    const uid_t stranger = programUser == 4242 ? 4243 : 4242;  // neither the program's user nor root
    app->HangUp();                                             // one caller at a time: the stranger's turn
    EXPECT_EQ(CallControlAs(stranger, socket.string()), 0) << "a stranger was served or could not call";
    ASSERT_TRUE(app->Connect());
    EXPECT_FALSE(app->Send("state").empty()) << "the program's own caller is served again";
    EXPECT_NE(ReadFile((home.Path() / "log.txt").string()).find("refused a caller of another user"), std::string::npos);
    EXPECT_EQ(app->Close(), 0);
}

INSTANTIATE_TEST_SUITE_P(Journey, RunnerJourney, ::testing::ValuesIn(kRunners),
                         [](const auto& info) { return NameOf(info.param); });

}  // namespace
}  // namespace apptest
