/*
 * Drives the log play panel with scripted players and checks what it tells the other panels. The
 * fixture runs the panel and a command sink in the movie panel's slot against one recording owner:
 * commands go in through the panel's queue, notifications come from the players' threads, and the
 * results are read from the owner's posts, the sink and the players' calls. With so many threads,
 * a test first waits for an event near the end of the run, then for the panel's barrier, and only
 * then counts. Where the outcome depends on what happens at a log's end, the play mode is set
 * before the entry is opened.
 */
#include "panels/commandSink.h"
#include "panels/fakeLogPlayer.h"
#include "panels/calendarSource.h"
#include "panels/panelHarness.h"
#include "panels/panelLogPlay.h"
#include "runtime/diagLog.h"
#include "runtime/settingValue.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <cstring>

namespace {

using namespace paneltest;

// A log of `count` samples, one per 100 ms; every sample names the movie.
FakeLog MakeLog(int count, const char* movie) {
    FakeLog log;
    // The last sample lies 100 ms before the end: five samples run from 0 to 400 in a log of 500.
    log.duration = count * 100;
    for (int i = 0; i < count; ++i) {
        _KOV_SLogSample s{};
        s.record.Clear();
        s.record.source = REC_SOURCE_LOG;
        s.record.gx = static_cast<int16_t>(i);
        s.record.fileBlock.log.hasFileName = movie ? 1 : 0;
        // At most size - 1 characters are copied, so a name that fills the array relies on the
        // record having been cleared for its closing zero.
        if (movie) std::strncpy(s.record.fileBlock.log.fileName, movie, sizeof s.record.fileBlock.log.fileName - 1);
        s.time = i * 100;
        log.samples.push_back(s);
    }
    return log;
}

class LogPlay : public ::testing::Test {
protected:
    LogPlay() : movie(owner, 1, 1, false), panel(owner, 0, 0, false, players.Factory()) {
        // Puts the sink in the movie slot, so that the stills and mode changes sent there can be
        // read back.
        owner.Hold(PANEL_SLOT_MOVIE, movie.get());
        calendar.root = L"/card";
        SetPanelCalendarSource([this] { return &calendar; });
    }
    ~LogPlay() override {
        // The panel's thread has to end before the calendar source is withdrawn, as it may still
        // ask for the calendar.
        panel.Stop();
        SetPanelCalendarSource(nullptr);
    }
    // An entry of the calendar's log list with these files.
    _KOV_SRecDayItem* AddEntry(std::vector<std::wstring> paths) {
        auto item = std::make_unique<_KOV_SRecDayItem>();
        item->category = REC_LIST_LOG;
        // The position the entry is about to take in the list, so the first one gets 0.
        item->flatIndex = static_cast<int>(calendar.items[REC_LIST_LOG].size());
        for (auto& p : paths) item->files.push_back({p, 0, 0, 0});
        calendar.items[REC_LIST_LOG].push_back(item.get());
        // The calendar and the posted commands hold bare pointers to the entry. It is kept on the
        // heap so that its address survives the growth of this vector.
        entries.push_back(std::move(item));
        return entries.back().get();
    }
    void Command(PanelCmd command, WPARAM w = 0, LPARAM l = 0) {
        panel->PostThreadCommand(command, w, l);
        // Waits for the panel to handle the command, not for the player: samples may still be on
        // their way afterwards. A failed assertion here leaves only this helper, and the test
        // itself runs on.
        ASSERT_TRUE(panel.Barrier());
    }
    std::vector<OwnerCall> Posts(shelltest::Code code) {
        std::vector<OwnerCall> out;
        for (const OwnerCall& c : owner.Calls("post"))
            if (c.code == code) out.push_back(c);
        return out;
    }

    // Declared before the panels, so that these are made first and destroyed last; a player inside
    // the panel refers to the registry until it is gone.
    FakeLogPlayers players;
    _KOV_SRecCalendar calendar;
    std::vector<std::unique_ptr<_KOV_SRecDayItem>> entries;
    RecordingOwner owner;
    RunningPanel<CommandSink> movie;
    RunningPanel<KOV_CPanelLogPlay> panel;
};

TEST_F(LogPlay, HistoryLogPlaysWithItsStillsAndBlocksComeFirst) {
    g_SettingValue.SetPlayMode(1);
    players.logs[L"a.log"] = MakeLog(5, "D:\\NORMAL\\FILE0001.MOV");
    players.logs[L"b.log"] = MakeLog(3, "D:\\EVENT\\FILE0002.MOV");
    Command(PANEL_CMD_DATA_LOADED);
    Command(PANEL_CMD_OPEN_ENTRY, reinterpret_cast<WPARAM>(AddEntry({L"a.log", L"b.log"})));
    // Both files end; the last one rewinds to the start, paused.
    ASSERT_TRUE(owner.WaitFor("broadcast", PANEL_CMD_PAUSED));
    // Eight samples played, then the rewind's seek shows the first again.
    ASSERT_TRUE(owner.WaitFor("post", PANEL_CMD_SHOW_STILL, 9));
    ASSERT_TRUE(panel.Barrier());
    // Anything the panel posts to itself while it works off its queue is handled by this second
    // wait.
    ASSERT_TRUE(panel.Barrier());
    EXPECT_EQ(LOG_PLAY_PAUSED, panel->State());
    EXPECT_EQ(800, panel->Total());

    // Each file's block (and its done notice) reaches the graph before its first sample.
    const auto calls = owner.Calls("post");
    // A call that never came gives -1, which would pass as earlier than anything. That is why the
    // first block is asserted to be there before the order is compared. The block's wParam is the
    // file's place in the entry, 0 or 1 here.
    auto first = [&](PanelCmd code, WPARAM w, int slot) {
        for (size_t i = 0; i < calls.size(); ++i)
            if (calls[i].code == code && calls[i].wParam == w && calls[i].slot == slot) return static_cast<long>(i);
        return -1L;
    };
    const int graph = PANEL_SLOT_ACC_GRAPH;
    long firstUpdate = -1;
    for (size_t i = 0; i < calls.size() && firstUpdate < 0; ++i)
        if (calls[i].code == PANEL_CMD_UPDATE_RECORD && calls[i].slot == graph) firstUpdate = static_cast<long>(i);
    ASSERT_GE(first(PANEL_CMD_RECORD_BLOCK, 0, graph), 0);
    EXPECT_LT(first(PANEL_CMD_RECORD_BLOCK, 0, graph), first(PANEL_CMD_RECORD_BLOCKS_DONE, 0, graph));
    EXPECT_LT(first(PANEL_CMD_RECORD_BLOCKS_DONE, 0, graph), firstUpdate);
    EXPECT_LT(first(PANEL_CMD_RECORD_BLOCK, 0, graph), first(PANEL_CMD_RECORD_BLOCK, 1, graph));
    for (int slot : {PANEL_SLOT_ACC_PLOT, PANEL_SLOT_MAP}) EXPECT_GE(first(PANEL_CMD_RECORD_BLOCK, 1, slot), 0) << slot;

    // Play times run on across the files, never back.
    std::vector<LPARAM> times;
    // The first file lasts 500, so the second file's samples at 0, 100 and 200 are reported as
    // 500, 600 and 700. The closing 0 comes from the rewind.
    for (const OwnerCall& c : Posts(PANEL_CMD_PLAY_TIME)) {
        EXPECT_EQ(800u, c.wParam);
        times.push_back(c.lParam);
    }
    // The opening's start first, before the records are read.
    EXPECT_EQ((std::vector<LPARAM>{0, 0, 100, 200, 300, 400, 500, 600, 700, 0}), times);
    // Five and three samples and the one from the rewind make nine, and each goes out as seven
    // posts.
    EXPECT_EQ(9u * 7u, Posts(PANEL_CMD_UPDATE_RECORD).size());

    // Every sample asked the movie panel for its still, by a path of its own.
    ASSERT_TRUE(movie.Barrier());
    const auto stills = movie->Stills();
    ASSERT_EQ(9u, stills.size());
    // The drive in the recorded name gives way to the card's root, and the backslashes become
    // slashes. Still 7 belongs to the second file's last sample; still 8 is the rewind's.
    EXPECT_EQ("/card/NORMAL/FILE0001.MOV", stills[0]);
    EXPECT_EQ("/card/EVENT/FILE0002.MOV", stills[7]);
    // Still mode at the opening, as each file starts playing and again after
    // the rewind; a seek to 0 rewound the first file.
    size_t stillModes = 0;
    for (PanelCmd c : movie->Commands()) stillModes += c == PANEL_CMD_STILL_MODE;
    // One at the opening, one for each of the two files and one after the rewind.
    EXPECT_EQ(4u, stillModes);
    EXPECT_EQ(1u, players.Calls("seek").size());
    EXPECT_EQ(0, panel->Position());
    EXPECT_EQ(2u, owner.Count("broadcast", PANEL_CMD_PLAYING));
}

// Playing waits for the first file's records; the control bar and the movie
// panel show the entry at once: its length from the start, and still mode.
TEST_F(LogPlay, AnOpenedEntryShowsItsLengthAndStillModeBeforeItsRecordsAreRead) {
    players.logs[L"a.log"] = MakeLog(5, "D:\\NORMAL\\FILE0001.MOV");
    players.logs[L"b.log"] = MakeLog(3, nullptr);
    Command(PANEL_CMD_DATA_LOADED);
    Command(PANEL_CMD_OPEN_ENTRY, reinterpret_cast<WPARAM>(AddEntry({L"a.log", L"b.log"})));
    ASSERT_TRUE(owner.WaitFor("post", PANEL_CMD_RECORD_BLOCK));
    const auto calls = owner.Calls("post");
    auto firstOf = [&](PanelCmd code, int slot) {
        // A missing call gives the list's size here, so it counts as later than everything and
        // makes the comparisons below fail, not pass.
        for (size_t i = 0; i < calls.size(); ++i)
            if (calls[i].code == code && calls[i].slot == slot) return i;
        return calls.size();
    };
    const size_t time = firstOf(PANEL_CMD_PLAY_TIME, PANEL_SLOT_MOVIE_CONTROL);
    const size_t records = firstOf(PANEL_CMD_RECORD_BLOCK, PANEL_SLOT_ACC_GRAPH);
    ASSERT_LT(time, calls.size());
    EXPECT_LT(time, records) << "the control bar waited for the records";
    // The files last 500 and 300, so the whole entry's length is known before the first block is
    // posted.
    EXPECT_EQ(calls[time].wParam, 800u);
    EXPECT_EQ(calls[time].lParam, 0);
    EXPECT_LT(firstOf(PANEL_CMD_STILL_MODE, PANEL_SLOT_MOVIE), records) << "the movie panel waited for the records";
}

TEST_F(LogPlay, TheRewindsStillComesAfterStillModeEvenFromAFastPlayer) {
    // The rewind's sample may come before the call that asked for it returns:
    // the movie panel must be back in still mode by then, or it drops that still.
    g_SettingValue.SetPlayMode(1);
    // Makes each player command wait for its answer, which brings the rewind's sample before the
    // panel's seek call returns.
    players.answersBeforeReturning = true;
    players.logs[L"a.log"] = MakeLog(3, "D:\\NORMAL\\FILE0001.MOV");
    Command(PANEL_CMD_DATA_LOADED);
    Command(PANEL_CMD_OPEN_ENTRY, reinterpret_cast<WPARAM>(AddEntry({L"a.log"})));
    ASSERT_TRUE(owner.WaitFor("broadcast", PANEL_CMD_PAUSED));
    // Three samples played and one from the rewind.
    ASSERT_TRUE(owner.WaitFor("post", PANEL_CMD_SHOW_STILL, 4));
    ASSERT_TRUE(panel.Barrier());
    ASSERT_TRUE(movie.Barrier());
    const std::vector<PanelCmd> commands = movie->Commands();
    const auto lastOf = [&](PanelCmd code) {
        // The distance from the end of the list, so a smaller number means a later command. A
        // command that never came gives the full size, which the assertion below rules out for the
        // still.
        return std::find(commands.rbegin(), commands.rend(), code) - commands.rbegin();
    };
    ASSERT_LT(lastOf(PANEL_CMD_SHOW_STILL), static_cast<long>(commands.size()));
    EXPECT_LT(lastOf(PANEL_CMD_SHOW_STILL), lastOf(PANEL_CMD_STILL_MODE)) << "the rewind's still after still mode";
}

TEST_F(LogPlay, NamesWithoutAFileUnderTheRootAskForNoStill) {
    g_SettingValue.SetPlayMode(3);
    // Names with no folder, with a step upwards in front of the file, with a step upwards in place
    // of the file, and with nothing but steps upwards.
    const char* names[] = {"FILE0001.MOV", "D:\\..\\FILE0001.MOV", "D:\\NORMAL\\..", "..\\.."};
    Command(PANEL_CMD_DATA_LOADED);
    size_t halts = 0;
    for (const char* name : names) {
        const std::wstring log = L"log" + std::to_wstring(halts) + L".log";
        players.logs[log] = MakeLog(3, name);
        Command(PANEL_CMD_OPEN_ENTRY, reinterpret_cast<WPARAM>(AddEntry({log})));
        // The wait counts halts over all the logs so far, so the number asked for grows with each
        // name. It also keeps the log paths apart, from log0 to log3.
        ASSERT_TRUE(players.WaitFor("halt", ++halts)) << name;
        ASSERT_TRUE(panel.Barrier());
    }
    ASSERT_TRUE(movie.Barrier());
    EXPECT_TRUE(movie->Stills().empty());
    // The logs must still play without their stills: one play time at the opening and three
    // samples make four for each name.
    EXPECT_EQ(4u * std::size(names), Posts(PANEL_CMD_PLAY_TIME).size()) << "the opening's and one per sample";
}

TEST_F(LogPlay, StillsAreAskedByTheNamesTheCardSpells) {
    TempFolder folder;
    // On the disk the folder is in lower case and the file in upper case, and the log has it the
    // other way round. Both parts must be matched without regard to case and then spelled as the
    // disk has them.
    std::filesystem::create_directories(folder.Path() / "normal");
    std::ofstream(folder.Path() / "normal" / "FILE0001.MOV") << "movie";
    calendar.root = folder.Path().wstring();
    g_SettingValue.SetPlayMode(3);
    players.logs[L"a.log"] = MakeLog(3, "D:\\NORMAL\\file0001.mov");
    Command(PANEL_CMD_DATA_LOADED);
    Command(PANEL_CMD_OPEN_ENTRY, reinterpret_cast<WPARAM>(AddEntry({L"a.log"})));
    ASSERT_TRUE(players.WaitFor("halt", 1));
    ASSERT_TRUE(panel.Barrier());
    ASSERT_TRUE(movie.Barrier());
    const auto stills = movie->Stills();
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(stills.empty());
    for (const std::string& still : stills) EXPECT_EQ((folder.Path() / "normal" / "FILE0001.MOV").string(), still);
}

TEST_F(LogPlay, EntryWithoutFilesIsIgnored) {
    diag::Capture log;
    Command(PANEL_CMD_DATA_LOADED);
    Command(PANEL_CMD_OPEN_ENTRY, reinterpret_cast<WPARAM>(AddEntry({})));
    // This entry does name a file, but no log is scripted under it, so the fake's Open throws. The
    // panel has to take that as an entry with nothing to play and must not start a player.
    Command(PANEL_CMD_OPEN_ENTRY, reinterpret_cast<WPARAM>(AddEntry({L"missing.log"})));
    EXPECT_EQ(LOG_PLAY_STOPPED, panel->State());
    EXPECT_TRUE(Posts(PANEL_CMD_MARK_ENTRY).empty());
    EXPECT_TRUE(players.Calls("start").empty());
    EXPECT_TRUE(log.Contains("no playable file"));
    // Player commands without an entry do nothing.
    Command(PANEL_CMD_PLAY);
    Command(PANEL_CMD_SKIP_FORWARD, 1);
    EXPECT_TRUE(players.Calls("resume").empty());
}

TEST_F(LogPlay, DragKeepsOneSeekInFlightAndServesTheNewest) {
    g_SettingValue.SetPlayMode(3);
    players.logs[L"a.log"] = MakeLog(100, nullptr);
    Command(PANEL_CMD_DATA_LOADED);
    Command(PANEL_CMD_OPEN_ENTRY, reinterpret_cast<WPARAM>(AddEntry({L"a.log"})));
    ASSERT_TRUE(players.WaitFor("halt", 1));  // played to its end
    ASSERT_TRUE(panel.Barrier());
    // Held only after the log has played, so the first seek of the drag stays unanswered while the
    // other 49 positions arrive.
    players.HoldSeeks();
    Command(PANEL_CMD_SEEK_GRAB);
    for (int i = 1; i <= 50; ++i) panel->PostThreadCommand(PANEL_CMD_SEEK_DRAG, static_cast<WPARAM>(i * 150), 0);
    ASSERT_TRUE(panel.Barrier());
    // Only the first position, 150, has reached the player; the later ones must not pile up behind
    // it as seeks of their own.
    EXPECT_EQ(1u, players.Calls("seek").size());
    // One permit lets the held seek finish and the other is for the newest position, 50 * 150 =
    // 7500. The positions in between are never asked for.
    players.PermitSeeks(2);
    ASSERT_TRUE(players.WaitFor("seek", 2));
    ASSERT_TRUE(owner.WaitFor("post", PANEL_CMD_PLAY_TIME, 103));  // the opening's, 100 samples, 2 seeks
    ASSERT_TRUE(panel.Barrier());
    const auto seeks = players.Calls("seek");
    ASSERT_EQ(2u, seeks.size());
    EXPECT_EQ(150, seeks[0].value);
    EXPECT_EQ(7500, seeks[1].value);
    // The seek's sample shows the time asked for.
    EXPECT_EQ(7500, Posts(PANEL_CMD_PLAY_TIME).back().lParam);
}

TEST_F(LogPlay, ResetDropsTheCalendarAndNextEntryComesFromTheList) {
    g_SettingValue.SetPlayMode(3);
    players.logs[L"a.log"] = MakeLog(2, nullptr);
    players.logs[L"b.log"] = MakeLog(2, nullptr);
    Command(PANEL_CMD_DATA_LOADED);
    EXPECT_EQ(&calendar, panel->Calendar());
    _KOV_SRecDayItem* a = AddEntry({L"a.log"});
    _KOV_SRecDayItem* b = AddEntry({L"b.log"});
    Command(PANEL_CMD_OPEN_ENTRY, reinterpret_cast<WPARAM>(a));
    // From a the next entry is b, and from b, the last of the list, it goes round to a. The first
    // mark is the opening itself, so three are expected.
    Command(PANEL_CMD_NEXT_ENTRY);
    Command(PANEL_CMD_NEXT_ENTRY);
    const auto marks = Posts(PANEL_CMD_MARK_ENTRY);
    ASSERT_EQ(3u, marks.size());
    EXPECT_EQ(reinterpret_cast<WPARAM>(b), marks[1].wParam);
    EXPECT_EQ(reinterpret_cast<WPARAM>(a), marks[2].wParam);  // the first after the last
    for (PanelCmd reset : {PANEL_CMD_RESET, PANEL_CMD_DRIVE_REMOVED, PANEL_CMD_RESET_SOURCE}) {
        // The calendar is loaded again before each reset, or the second and third would find it
        // already gone and prove nothing.
        Command(PANEL_CMD_DATA_LOADED);
        Command(reset);
        EXPECT_EQ(nullptr, panel->Calendar()) << reset;
        EXPECT_EQ(LOG_PLAY_STOPPED, panel->State());
    }
    // Emptied without waiting for them.
    for (int id : {PANEL_ID_ACC_GRAPH, PANEL_ID_ACC_PLOT}) {
        size_t clears = 0;
        for (const OwnerCall& c : owner.Calls("post"))
            clears += c.code == PANEL_CMD_CLEAR_RECORDS && c.slot == PanelIdSlot(id);
        // One for each of the three resets at least; opening entries may add more.
        EXPECT_GE(clears, 3u) << id;
    }
    // A send would have made the log play panel wait for the graphs to finish.
    EXPECT_EQ(owner.Count("send", PANEL_CMD_CLEAR_RECORDS), 0u);
}

}  // namespace

namespace {

// Uses a whole owner with just the log play panel in its table, to ask the question from outside
// the panel.
TEST(LogPlays, TellsWhetherTheOwnersLogPlayPanelHoldsALogOpen) {
    g_SettingValue.SetPlayMode(1);  // the end rewinds and pauses: the log stays open
    FakeLogPlayers players;
    players.logs[L"a.log"] = MakeLog(5, nullptr);
    _KOV_SRecCalendar calendar;
    calendar.root = L"/card";
    _KOV_SRecDayItem item;
    item.category = REC_LIST_LOG;
    item.files.push_back({L"a.log", 0, 0, 0});
    calendar.items[REC_LIST_LOG].push_back(&item);
    SetPanelCalendarSource([&] { return &calendar; });
    PanelFactoryTable table;
    table[PANEL_SLOT_LOG_PLAY] = [&](KOV_CPanelOwner* owner) -> KOV_CPanelBase* {
        return new KOV_CPanelLogPlay(owner, players.Factory());
    };
    {
        // The inner block ends the owner, and with it the panel, while the players, the entry and
        // the calendar source are still there.
        KOV_CPanelOwner owner(table);
        EXPECT_FALSE(LogPlays(owner));  // no panel yet
        shelltest::RecordingHost window;
        const _KOV_SPanelHost host = window.Host();
        owner.Init(&host, 1152, 720);
        KOV_CPanelBase* panel = owner.GetEntry(PANEL_SLOT_LOG_PLAY).panel;
        ASSERT_NE(panel, nullptr);
        // Loading the calendar opens nothing, and a paused log still counts as open; only closing
        // the entry ends it. The answer is the same whether the five samples are still playing or
        // the end has already come, so the steps do not depend on timing.
        const struct {
            PanelCmd command;
            WPARAM wParam;
            bool plays;
        } steps[] = {
            {PANEL_CMD_DATA_LOADED, 0, false}, {PANEL_CMD_OPEN_ENTRY, reinterpret_cast<WPARAM>(&item), true},
            {PANEL_CMD_PAUSE, 0, true},        {PANEL_CMD_PLAY, 0, true},
            {PANEL_CMD_CLOSE_ENTRY, 0, false},
        };
        for (const auto& step : steps) {
            // Sent and not posted, so that the step has been handled before the owner is asked.
            ASSERT_TRUE(panel->SendThreadCommand(step.command, step.wParam, 0, 30000)) << step.command;
            EXPECT_EQ(LogPlays(owner), step.plays) << step.command;
        }
    }
    SetPanelCalendarSource(nullptr);
}

}  // namespace
