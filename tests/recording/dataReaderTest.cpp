// The data reader: one scan at a time on its own thread, its done codes,
// empty answers while a scan runs, months, lanes, and the sample card.
#include "recording/dataReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "fixtures/movieFixture.h"
#include "fixtures/sampleCard.h"
#include "scanTestCard.h"

using namespace scantest;

namespace {

// Collects done codes and wakes the test.
struct Outcome {
    // Guards codes and doneThread, which the scan thread writes. A test reads them without it only
    // once the answer it waits for has come and no other is due.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<int> codes;
    std::atomic<int> progressCalls{0};
    std::thread::id doneThread;

    // Runs on the scan's thread, or inside StartRead on the caller's own thread when the scan is
    // refused. doneThread therefore tells who delivered the latest code.
    static void Done(void* user, int code) {
        auto* self = static_cast<Outcome*>(user);
        std::lock_guard<std::mutex> hold(self->lock);
        self->codes.push_back(code);
        self->doneThread = std::this_thread::get_id();
        self->changed.notify_all();
    }
    static void Progress(void* user, int, int) {
        auto* self = static_cast<Outcome*>(user);
        ++self->progressCalls;
        // The counter is atomic, but the lock is still needed: without it the notification could
        // fall between a waiter's check and its sleep, and be lost.
        std::lock_guard<std::mutex> hold(self->lock);
        self->changed.notify_all();
    }
    // Counts the codes since the Outcome was made, not since the last call, so a test's second
    // scan waits for 2. Gives false after 60 seconds.
    bool WaitFor(size_t count) {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::seconds(60), [&] { return codes.size() >= count; });
    }
    // Progress of an earlier scan satisfies it as well, so it is of use only for the first scan
    // reported to an Outcome.
    bool WaitProgress() {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::seconds(60), [&] { return progressCalls.load() > 0; });
    }
};

class DataReader : public ::testing::Test {
protected:
    std::wstring Root() const { return Wide(folder_.Path().string()); }
    // Enters a movie under one name in two places: as a file in the card's NORMAL folder and as a
    // script in the table that the probes are made from. The tests ask the table for its factory
    // after their last Put.
    void Put(const std::string& name, const std::string& written, const MovieScript& script) {
        PutFile(folder_.Path() / "NORMAL" / name, written);
        table_.movies[name] = script;
    }
    // Runs of one movie each whose data answers slowly, so that a scan is
    // surely running for a while.
    void PutSlowCard(int movies) {
        // Movie 0 becomes A0000_20260606101000.mp4, movie 1 starts a minute later, and so on. At 5
        // seconds each they leave gaps, which keeps the runs apart. The name has room for one
        // digit, so at most 10 movies fit the pattern.
        for (int i = 0; i < movies; ++i) {
            const std::string start = "2026060610" + std::to_string(10 + i) + "00";
            const std::string name = "A000" + std::to_string(i) + "_" + start + ".mp4";
            MovieScript script = Movie(5, start, "D:\\NORMAL\\" + name);
            // Paid by each movie, so a scan of four takes around 400 ms when they are probed one
            // after another, which is long enough to act after the first progress call.
            script.answerDelayMs = 100;
            Put(name, "2026060610" + std::to_string(10 + i) + "30", script);
        }
    }

    fixtures::TempFolder folder_;
    MovieTable table_;
    KOV_CDataReader reader_;
    // Declared after reader_ and so destroyed before it: a test must wait for the answer to each
    // scan it started with this Outcome before it ends.
    Outcome outcome_;
};

TEST_F(DataReader, OkAndEmpty) {
    // The table is still empty here and so is the card, which is what makes the first scan answer
    // EMPTY.
    reader_.SetProbeFactories(table_.Factory(), {});
    reader_.StartRead(Root().c_str(), &Outcome::Done, &Outcome::Progress, &outcome_);
    ASSERT_TRUE(outcome_.WaitFor(1));
    EXPECT_EQ(outcome_.codes[0], DATAREADER_DONE_EMPTY);
    // A scan that really runs reports from its own thread, never from the one that started it.
    EXPECT_NE(outcome_.doneThread, std::this_thread::get_id());
    _KOV_SRecCalendar* calendar = nullptr;
    reader_.GetCalendar(&calendar);
    EXPECT_TRUE(calendar->months.empty());

    Put("A0001_20260606100000.mp4", "20260606100100",
        Movie(60, "20260606100000", "D:\\NORMAL\\A0001_20260606100000.mp4"));
    reader_.SetProbeFactories(table_.Factory(), {});
    // The slash at the end is dropped by the reader: the calendar's root is compared with the
    // plain path below.
    reader_.StartRead((Root() + L"/").c_str(), &Outcome::Done, &Outcome::Progress, &outcome_);
    ASSERT_TRUE(outcome_.WaitFor(2));
    EXPECT_EQ(outcome_.codes[1], DATAREADER_DONE_OK);
    reader_.GetCalendar(&calendar);
    ASSERT_EQ(calendar->months.size(), 1u);
    EXPECT_EQ(calendar->root, Root());
    ASSERT_EQ(calendar->months[0]->usedDays.size(), 1u);
    EXPECT_EQ(calendar->months[0]->usedDays[0]->day, 6);
    ASSERT_EQ(calendar->items[REC_LIST_NORMAL].size(), 1u);
    EXPECT_EQ(calendar->items[REC_LIST_NORMAL][0]->day, 6);

    // A root that cannot be named is answered at once, and clears the old result.
    const std::wstring tooLong(300, L'x');
    reader_.StartRead(tooLong.c_str(), &Outcome::Done, nullptr, &outcome_);
    // No wait, since the answer is given before StartRead returns. No progress callback is passed
    // either, which is allowed.
    ASSERT_EQ(outcome_.codes.size(), 3u);
    EXPECT_EQ(outcome_.codes[2], DATAREADER_DONE_EMPTY);
    reader_.GetCalendar(&calendar);
    EXPECT_TRUE(calendar->months.empty());

    // A card that is gone finds nothing.
    reader_.StartRead((Root() + L"/gone").c_str(), &Outcome::Done, nullptr, &outcome_);
    ASSERT_TRUE(outcome_.WaitFor(4));
    EXPECT_EQ(outcome_.codes[3], DATAREADER_DONE_EMPTY);
}

TEST_F(DataReader, BusyWhileScanningAndQueriesAnswerEmpty) {
    PutSlowCard(4);
    reader_.SetProbeFactories(table_.Factory(), {});
    reader_.StartRead(Root().c_str(), &Outcome::Done, &Outcome::Progress, &outcome_);
    // A progress call proves that the scan is under way, and the movies still to be probed keep it
    // running during the checks that follow.
    ASSERT_TRUE(outcome_.WaitProgress());

    // Every query answers from outside the running scan: one that waited for
    // the scan would see its finished calendar instead of an empty one.
    Outcome second;
    reader_.StartRead(Root().c_str(), &Outcome::Done, nullptr, &second);
    ASSERT_EQ(second.codes, std::vector<int>{DATAREADER_DONE_BUSY});
    EXPECT_EQ(second.doneThread, std::this_thread::get_id());
    _KOV_SRecCalendar* calendar = nullptr;
    reader_.GetCalendar(&calendar);
    EXPECT_TRUE(calendar->months.empty());
    _KOV_SRecMonth* month = nullptr;
    reader_.FindMonth(2026, 6, &month);
    // While a scan runs, FindMonth still hands out a month that can be read; year 0 marks it as
    // not found.
    EXPECT_EQ(month->year, 0);
    int y = 0, m = 0;
    EXPECT_EQ(reader_.GetNextMonth(2026, 6, &y, &m), 0);
    EXPECT_EQ(reader_.GetPrevMonth(2026, 6, &y, &m), 0);

    // The refused start neither replaced nor stopped the first scan, so its single code is OK and
    // the queries now see its result.
    ASSERT_TRUE(outcome_.WaitFor(1));
    EXPECT_EQ(outcome_.codes[0], DATAREADER_DONE_OK);  // the running scan went on
    reader_.GetCalendar(&calendar);
    EXPECT_EQ(calendar->months.size(), 1u);
    reader_.FindMonth(2026, 6, &month);
    EXPECT_EQ(month->year, 2026);
}

TEST_F(DataReader, CancelLeavesAnEmptyCalendar) {
    PutSlowCard(6);
    reader_.SetProbeFactories(table_.Factory(), {});
    reader_.StartRead(Root().c_str(), &Outcome::Done, &Outcome::Progress, &outcome_);
    ASSERT_TRUE(outcome_.WaitProgress());
    reader_.CancelRead();
    ASSERT_TRUE(outcome_.WaitFor(1));
    EXPECT_EQ(outcome_.codes[0], DATAREADER_DONE_CANCELLED);
    _KOV_SRecCalendar* calendar = nullptr;
    reader_.GetCalendar(&calendar);
    // What the scan had found before the cancel is thrown away, so no half-filled calendar is
    // shown.
    EXPECT_TRUE(calendar->months.empty());
    EXPECT_TRUE(calendar->items[REC_LIST_NORMAL].empty());
    // A cancel at once, before the scan made its reader, still stops it.
    reader_.StartRead(Root().c_str(), &Outcome::Done, nullptr, &outcome_);
    // Comes right after the start, with no wait for progress, so that the cancel usually arrives
    // before the scan has got anywhere. It must be remembered and not lost.
    reader_.CancelRead();
    ASSERT_TRUE(outcome_.WaitFor(2));
    EXPECT_EQ(outcome_.codes[1], DATAREADER_DONE_CANCELLED);
    reader_.CancelRead();  // without a scan: nothing
    // Probes opened by the cancelled scans have been closed again; a movie left open when a scan
    // breaks off would make the counts differ.
    EXPECT_EQ(table_.stats->opens.load(), table_.stats->closes.load());
}

TEST_F(DataReader, DestroyedWhileScanning) {
    PutSlowCard(6);
    // A reader of its own, since the fixture's could not be deleted in the middle of a test. The
    // fixture's Outcome outlives it and can take the last callback.
    auto reader = std::make_unique<KOV_CDataReader>();
    reader->SetProbeFactories(table_.Factory(), {});
    reader->StartRead(Root().c_str(), &Outcome::Done, &Outcome::Progress, &outcome_);
    ASSERT_TRUE(outcome_.WaitProgress());
    // Deleting the reader cancels its scan but does not swallow the answer: the caller still hears
    // CANCELLED once.
    reader.reset();
    ASSERT_TRUE(outcome_.WaitFor(1));
    EXPECT_EQ(outcome_.codes[0], DATAREADER_DONE_CANCELLED);
}

TEST_F(DataReader, MonthSteps) {
    // Three months with a hole in December 2026, so that a step has to cross both the hole and the
    // end of the year.
    for (const char* stamp : {"20261105", "20270110", "20270228"}) {
        const std::string name = std::string("A0001_") + stamp + "120000.mp4";
        Put(name, std::string(stamp) + "120100", Movie(60, std::string(stamp) + "120000", "D:\\NORMAL\\" + name));
    }
    reader_.SetProbeFactories(table_.Factory(), {});
    reader_.StartRead(Root().c_str(), &Outcome::Done, nullptr, &outcome_);
    ASSERT_TRUE(outcome_.WaitFor(1));
    ASSERT_EQ(outcome_.codes[0], DATAREADER_DONE_OK);
    // From November 2026 the next month with movies is January 2027. The last month has no next
    // and the first no previous. December 2026 answers 0 although a later month exists, because a
    // month that is not on the card is no place to step from.
    struct Step {
        int direction, year, month, answer, outYear, outMonth;
    } steps[] = {{1, 2026, 11, 1, 2027, 1}, {1, 2027, 1, 1, 2027, 2},   {1, 2027, 2, 0, 0, 0},  {1, 2026, 12, 0, 0, 0},
                 {-1, 2027, 2, 1, 2027, 1}, {-1, 2027, 1, 1, 2026, 11}, {-1, 2026, 11, 0, 0, 0}};
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(s.year) + "-" + std::to_string(s.month) + " " + std::to_string(s.direction));
        int y = 0, m = 0;
        const int answer = s.direction > 0 ? reader_.GetNextMonth(s.year, s.month, &y, &m)
                                           : reader_.GetPrevMonth(s.year, s.month, &y, &m);
        EXPECT_EQ(answer, s.answer);
        // The output months mean something only when the answer is 1, so they are not compared
        // otherwise.
        if (answer) {
            EXPECT_EQ(y, s.outYear);
            EXPECT_EQ(m, s.outMonth);
        }
    }
    _KOV_SRecMonth* month = nullptr;
    reader_.FindMonth(2027, 1, &month);
    EXPECT_EQ(month->month, 1);
    EXPECT_EQ(month->usedDays.size(), 1u);
    reader_.FindMonth(2026, 12, &month);
    // A month in the gap is answered like one asked for during a scan: a readable month with year
    // 0 and no days.
    EXPECT_EQ(month->year, 0);
    EXPECT_TRUE(month->usedDays.empty());
    _KOV_SRecCalendar* work = nullptr;
    // The calendar under construction holds nothing once a scan has finished, since its months
    // have gone to the result.
    reader_.GetWorkCalendar(&work);
    EXPECT_TRUE(work->months.empty());
}

// A log item of 2016-06-06 from h1:m1 to h2:m2.
void AddLog(_KOV_SRecCalendar& calendar, int startMinute, int endMinute, int day = 6) {
    _KOV_SRecMonth* month = nullptr;
    for (auto& m : calendar.months)
        if (m->year == 2016 && m->month == 6) month = m.get();
    if (!month) {
        calendar.months.push_back(std::make_unique<_KOV_SRecMonth>());
        month = calendar.months.back().get();
        month->year = 2016;
        month->month = 6;
    }
    _KOV_SRecDayItem item;
    item.category = REC_LIST_LOG;
    item.startSecond = startMinute * 60;
    item.endSecond = endMinute * 60;
    // Days are stored from index 0, so day 6 is at index 5.
    month->days[day - 1].lists[REC_LIST_LOG].push_back(item);
}

// Gives the lanes in the order of the finished list, which is by day and, in these cases, by
// start.
std::vector<int> Lanes(const _KOV_SRecCalendar& calendar) {
    std::vector<int> lanes;
    for (const auto* item : calendar.items[REC_LIST_LOG]) lanes.push_back(item->lane);
    return lanes;
}

TEST(Lanes, OverlapsCountTheirEnds) {
    _KOV_SRecCalendar calendar;
    AddLog(calendar, 600, 660);
    AddLog(calendar, 630, 720);
    AddLog(calendar, 660, 690);
    AddLog(calendar, 750, 780);
    ASSERT_EQ(KOV_CDataReader::FinishCalendar(&calendar), 1);
    // The second item overlaps the first and takes lane 1. The third starts at minute 660, just
    // when the first ends, and that still counts as an overlap, so lane 0 is not free and it gets
    // 2. By 750 all have ended and lane 0 is used again.
    EXPECT_EQ(Lanes(calendar), (std::vector<int>{0, 1, 2, 0}));

    // A run that goes past midnight meets the next day's first items.
    _KOV_SRecCalendar night;
    // From 23:00 on the 6th to 00:30 on the 7th. The item at 00:10 overlaps it and gets lane 1;
    // the one at 00:40 starts after both have ended and gets lane 0.
    AddLog(night, 23 * 60, 24 * 60 + 30, 6);
    AddLog(night, 10, 20, 7);
    AddLog(night, 40, 50, 7);
    KOV_CDataReader::FinishCalendar(&night);
    EXPECT_EQ(Lanes(night), (std::vector<int>{0, 1, 0}));

    // 34 items at the same time: lanes 0..31, then 32 twice.
    _KOV_SRecCalendar crowd;
    for (int i = 0; i < 34; ++i) AddLog(crowd, 60, 120);
    KOV_CDataReader::FinishCalendar(&crowd);
    std::vector<int> expected;
    // Lane 32 is the highest number and is not exclusive: items that find lanes 0 to 31 taken all
    // share it.
    for (int i = 0; i < 32; ++i) expected.push_back(i);
    expected.push_back(32);
    expected.push_back(32);
    EXPECT_EQ(Lanes(crowd), expected);
    EXPECT_EQ(KOV_CDataReader::FinishCalendar(&calendar), 1);  // finishing again changes nothing
    EXPECT_EQ(Lanes(calendar), (std::vector<int>{0, 1, 2, 0}));
    _KOV_SRecCalendar none;
    // A calendar without items is answered with 0, where the filled ones above gave 1.
    EXPECT_EQ(KOV_CDataReader::FinishCalendar(&none), 0);
}

// The sample card, scanned with its movies read by libavformat, in a zone
// without and one with daylight saving time.
const char kSampleCard[] = R"(2026-12
 08 L0 #0 lane 0 kind 2 park 0 30685-30745 dur 60
    A0001_20261208083125.mp4 60000 +0
 08 L1 #0 lane 0 kind 3 park 0 30600-30780 dur 216
    A0001_20261208083000.mp4 60000 +0
    A0002_20261208083000.mp4 60000 +0
    A0001_20261208083125.mp4 60000 +24000 attached
    A0003_20261208083000.mp4 60000 +0
 08 L2 #0 lane 0 kind 0 park 0 30600-30750 dur 150
    5D8843C0.001 90000 +0
    5D8843C0.002 60000 +0
 09 L0 #1 lane 0 kind 1 park 0 86370-86430 dur 60
    A0001_20261209235930.mp4 60000 +0
 09 L1 #1 lane 0 kind 3 park 0 86340-86460 dur 168
    A0004_20261209235900.mp4 60000 +0
    A0001_20261209235930.mp4 60000 +12000 attached
    A0005_20261209235900.mp4 60000 +0
 10 L0 #2 lane 0 kind 2 park 1 7200-7260 dur 60
    B0001_20261210020000_P.mp4 60000 +0
 10 L1 #2 lane 0 kind 3 park 0 43200-43380 dur 180
    Z9998_20261210120000.mp4 60000 +0
    Z9999_20261210120000.mp4 60000 +0
    A0000_20261210120000.mp4 60000 +0
 10 L2 #1 lane 0 kind 0 park 0 43200-43320 dur 120
    5D8A6000.001 120000 +0
)";

// Scans the sample card with the given probe decoders (none: the program's own).
class Zone {
public:
    // Changes the time zone of the whole process, so it has to be made before a scan thread
    // starts. The old value is copied because setenv may invalidate the pointer from getenv, and
    // tzset makes the C library take up the new zone.
    explicit Zone(const char* zone) {
        const char* old = std::getenv("TZ");
        saved_ = old ? old : "";
        setenv("TZ", zone, 1);
        tzset();
    }
    ~Zone() {
        setenv("TZ", saved_.c_str(), 1);
        tzset();
    }

private:
    std::string saved_;
};

class SampleCard : public ::testing::TestWithParam<const char*> {};

// The sample card through the product's own decoder and log player.
TEST_P(SampleCard, ScansToTheExpectedCalendar) {
    // Declared first and so destroyed last, which keeps the zone in force until the reader is
    // gone.
    const Zone inZone(GetParam());
    fixtures::TempFolder folder;
    const std::string root = (folder.Path() / "card").string();
    fixtures::MakeSampleCard(root);
    KOV_CDataReader reader;
    Outcome outcome;
    reader.StartRead(Wide(root).c_str(), &Outcome::Done, nullptr, &outcome);
    ASSERT_TRUE(outcome.WaitFor(1));
    EXPECT_EQ(outcome.codes[0], DATAREADER_DONE_OK);
    _KOV_SRecCalendar* calendar = nullptr;
    reader.GetCalendar(&calendar);
    // Both zones must give the same text. Times are seconds of the day: 083125 in a name is 8 *
    // 3600 + 31 * 60 + 25 = 30685. An item over midnight counts on, as 86370-86430 does. An
    // attached movie adds only what follows its offset, so four movies of 60 s with an offset of
    // 24 s last 216 s.
    EXPECT_EQ(Dump(*calendar), kSampleCard);
    // The dump has no sizes in it, so they are checked apart from it.
    for (const auto* item : calendar->items[REC_LIST_NORMAL]) EXPECT_GT(item->size, 0);
    for (const auto* item : calendar->items[REC_LIST_LOG]) EXPECT_GT(item->size, 0);
}

INSTANTIATE_TEST_SUITE_P(Zones, SampleCard, ::testing::Values("Asia/Tokyo", "America/New_York"));

// How many items each list of a card's scan holds; DATAREADER_DONE_* in code.
struct ListCounts {
    // Stays -1 when the scan gave no answer in time, which the callers' comparisons with OK then
    // report.
    int code = -1;
    size_t lists[REC_LIST_COUNT] = {};
};

// Returns plain counts, because the calendar belongs to the reader, which is gone when this
// function ends. Since it returns a value it cannot use ASSERT, so a missing answer is passed on
// in the code.
ListCounts ScanCounts(const std::string& root) {
    KOV_CDataReader reader;
    Outcome outcome;
    reader.StartRead(Wide(root).c_str(), &Outcome::Done, nullptr, &outcome);
    ListCounts counts;
    if (!outcome.WaitFor(1)) return counts;
    counts.code = outcome.codes[0];
    _KOV_SRecCalendar* calendar = nullptr;
    reader.GetCalendar(&calendar);
    for (int list = 0; list < REC_LIST_COUNT; ++list) counts.lists[list] = calendar->items[list].size();
    return counts;
}

// A card that lacks one of the recorder's folders shows what the others
// hold: a missing folder is no error and empties only its own list.
TEST(PartialCard, EachMissingFolderEmptiesOnlyWhatItHeld) {
    fixtures::TempFolder folder;
    const std::string full = (folder.Path() / "full").string();
    fixtures::MakeSampleCard(full);
    const ListCounts whole = ScanCounts(full);
    ASSERT_EQ(whole.code, DATAREADER_DONE_OK);
    // Each list must hold something on the full card; otherwise a list found empty later would
    // prove nothing.
    for (size_t count : whole.lists) ASSERT_GT(count, 0u);

    struct Case {
        const char* missing;
        bool normal, log;  // whether the list keeps its items
        bool fewerEvents;  // some, not all of them
    };
    const Case cases[] = {
        {"NORMAL", false, true, false},
        {"EVGS", true, true, true},
        {"EVSW", true, true, true},
        {"LOG", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.missing);
        const fs::path card = folder.Path() / (std::string("without-") + c.missing);
        // A fresh copy for each case, so that just one folder is missing at a time.
        fs::copy(full, card, fs::copy_options::recursive);
        fs::remove_all(card / c.missing);
        const ListCounts counts = ScanCounts(card.string());
        EXPECT_EQ(counts.code, DATAREADER_DONE_OK);
        EXPECT_EQ(counts.lists[REC_LIST_NORMAL], c.normal ? whole.lists[REC_LIST_NORMAL] : 0u);
        if (c.fewerEvents) {
            // Events come from both EVGS and EVSW, so losing one of them leaves fewer, but not
            // none.
            EXPECT_GT(counts.lists[REC_LIST_EVENT], 0u);
            EXPECT_LT(counts.lists[REC_LIST_EVENT], whole.lists[REC_LIST_EVENT]);
        } else {
            EXPECT_EQ(counts.lists[REC_LIST_EVENT], whole.lists[REC_LIST_EVENT]);
        }
        EXPECT_EQ(counts.lists[REC_LIST_LOG], c.log ? whole.lists[REC_LIST_LOG] : 0u);
    }
}

// The files a scan finds and cannot show are reported with why, once; the
// rest of the card is shown as before, and nothing on the card is changed.
TEST(LeftOutFiles, AreReportedWithTheirReasonsOnce) {
    fixtures::TempFolder folder;
    const fs::path card = folder.Path() / "card";
    fixtures::MakeSampleCard(card.string());
    struct Damage {
        // Serves both as the path below the card and as the text expected in the report, so it
        // uses a forward slash and includes the folder.
        const char* name;  // as the report names it
        int reason;
        std::function<void(const fs::path&)> make;
    };
    const Damage damages[] = {
        // Met in scan order: the log image first, then continuous runs by
        // time, then event movies.
        {"LOG/log_system_file.bin", REC_LEFT_OUT_LOG_IMAGE,
         [](const fs::path& file) {
             // Opened for reading and writing, which keeps the rest of the image; opening for
             // writing alone would cut the file to nothing. Just its first 512 bytes are replaced.
             std::fstream image(file, std::ios::binary | std::ios::in | std::ios::out);
             image << std::string(512, '\0');  // no boot sector
         }},
        {"NORMAL/Z9999_20261210120000.mp4", REC_LEFT_OUT_CUT_SHORT,  // a power loss: no index
         [](const fs::path& file) { fs::resize_file(file, fs::file_size(file) / 3); }},
        {"NORMAL/A0006_20261211090000.mp4", REC_LEFT_OUT_EMPTY, [](const fs::path& file) { std::ofstream{file}; }},
        {"EVGS/A0007_20261211091000.MP4", REC_LEFT_OUT_NOT_MOVIE,
         [](const fs::path& file) { std::ofstream{file} << "not a movie\n"; }},
    };
    // The log image and Z9999 belong to the sample card and are damaged in place. A0006 and A0007
    // are not among its expected movies and are added here as bad files.
    for (const Damage& d : damages) d.make(card / d.name);
    // Maps each path to its contents, so a file that was added, removed or changed makes two such
    // maps differ. The first is taken after the damage, so that just the scan lies between them.
    const auto Bytes = [&] {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(card))
            if (entry.is_regular_file()) files[entry.path().string()] = ReadFile(entry.path());
        return files;
    };
    const auto before = Bytes();

    KOV_CDataReader reader;
    Outcome outcome;
    reader.StartRead(Wide(card.string()).c_str(), &Outcome::Done, nullptr, &outcome);
    ASSERT_TRUE(outcome.WaitFor(1));
    EXPECT_EQ(outcome.codes[0], DATAREADER_DONE_OK);
    _KOV_SRecCalendar* calendar = nullptr;
    reader.GetCalendar(&calendar);
    EXPECT_TRUE(calendar->items[REC_LIST_LOG].empty());
    // As many as on the whole card: the empty A0006 adds no run. The third run is Z9998, Z9999 and
    // A0000, and loses only the one cut short.
    ASSERT_EQ(calendar->items[REC_LIST_NORMAL].size(), 3u);
    EXPECT_EQ(calendar->items[REC_LIST_NORMAL][2]->files.size(), 2u);  // the cut run keeps its other files
    EXPECT_EQ(calendar->items[REC_LIST_EVENT].size(), 3u);

    std::vector<std::pair<std::string, int>> expected, reported;
    for (const Damage& d : damages) expected.emplace_back(d.name, d.reason);
    for (const _KOV_SRecLeftOut& file : reader.TakeLeftOut()) reported.emplace_back(Narrow(file.name), file.reason);
    // Compared in order, so the table of damages above has to stay in the order in which a scan
    // meets the files.
    EXPECT_EQ(reported, expected);
    EXPECT_TRUE(reader.TakeLeftOut().empty());  // told once
    EXPECT_EQ(Bytes(), before);
}

// A movie whose index is damaged costs that movie alone, never the rest of
// the card's events: the decoder shows it when it can, else it is named as
// left out with why. (A data track claiming 4294967295 samples once threw
// out of the event day builder, and every event of the card was gone.)
TEST(LeftOutFiles, ADamagedMovieIndexCostsThatMovieAlone) {
    fixtures::TempFolder folder;
    const fs::path card = folder.Path() / "card";
    fixtures::MakeSampleCard(card.string());
    const char* const damaged = "EVSW/A0001_20261209235930.mp4";
    struct Damage {
        const char* what;
        // Gets the movie's bytes and, by box name, the offsets at which the bodies of the data
        // track's boxes begin. It overwrites fields in place, so the length of the movie and the
        // offsets stay the same.
        std::function<void(std::string& movie, std::map<std::string, size_t>& data)> patch;
        bool leftOut;  // else shown by the decoder, without its data
    };
    const Damage damages[] = {
        {"4294967295 data samples of one byte",
         [](std::string& movie, std::map<std::string, size_t>& data) {
             // A common size of one byte for all samples: the box then needs no list of sizes, and
             // the huge count in the next field does not contradict its length.
             fixtures::PutBe32(movie, data["stsz"] + 4, 1);
             fixtures::PutBe32(movie, data["stsz"] + 8, 0xFFFFFFFF);
             // The time table has to agree with that count: a single entry covering 4294967295
             // samples, each lasting one unit.
             fixtures::PutBe32(movie, data["stts"] + 4, 1);
             fixtures::PutBe32(movie, data["stts"] + 8, 0xFFFFFFFF);
             fixtures::PutBe32(movie, data["stts"] + 12, 1);
         },
         false},
        {"4294967295 data sample sizes in a small box",
         [](std::string& movie, std::map<std::string, size_t>& data) {
             // Only the count changes here. A list of that many sizes at 4 bytes each would take
             // about 16 GB, far beyond the box, so the movie contradicts itself and is left out.
             fixtures::PutBe32(movie, data["stsz"] + 8, 0xFFFFFFFF);
         },
         true},
    };
    const std::string intact = ReadFile(card / damaged);
    std::map<std::string, size_t> data = fixtures::DataTrackBodies(intact);
    // Looking up a missing name with [] would add it with offset 0, and the patches would then
    // write over the start of the file.
    ASSERT_TRUE(data.count("stsz") && data.count("stts"));
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        // Starts again from the undamaged bytes, so the second damage is not laid over the first.
        std::string movie = intact;
        d.patch(movie, data);
        // The stream is a temporary that closes at the end of this statement, so the whole movie
        // is written before the scan opens it.
        std::ofstream(card / damaged, std::ios::binary | std::ios::trunc) << movie;

        KOV_CDataReader reader;
        Outcome outcome;
        reader.StartRead(Wide(card.string()).c_str(), &Outcome::Done, nullptr, &outcome);
        ASSERT_TRUE(outcome.WaitFor(1));
        EXPECT_EQ(outcome.codes[0], DATAREADER_DONE_OK);
        _KOV_SRecCalendar* calendar = nullptr;
        reader.GetCalendar(&calendar);
        std::vector<std::string> events;
        for (const _KOV_SRecDayItem* item : calendar->items[REC_LIST_EVENT])
            for (const _KOV_SRecPathItem& file : item->files)
                if (file.selected) events.push_back(Tail(file.path));
        std::vector<std::string> expected = {"A0001_20261208083125.mp4", "B0001_20261210020000_P.mp4"};
        if (!d.leftOut) expected.push_back("A0001_20261209235930.mp4");
        // Both lists are sorted because the question is which events are shown, not in what order.
        std::sort(events.begin(), events.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(events, expected);
        // The continuous runs stay three, even though the damaged event is attached to one of them
        // on the intact card.
        EXPECT_EQ(calendar->items[REC_LIST_NORMAL].size(), 3u);

        std::vector<std::pair<std::string, int>> reported;
        for (const _KOV_SRecLeftOut& file : reader.TakeLeftOut()) reported.emplace_back(Narrow(file.name), file.reason);
        const std::vector<std::pair<std::string, int>> expectedLeftOut =
            d.leftOut ? std::vector<std::pair<std::string, int>>{{damaged, REC_LEFT_OUT_DAMAGED}}
                      : std::vector<std::pair<std::string, int>>{};
        EXPECT_EQ(reported, expectedLeftOut);
    }
}

TEST_F(DataReader, ConcurrentStartsQueriesAndCancels) {
    PutSlowCard(2);
    // Short enough for scans to finish between the starts, so the threads meet running, finished
    // and cancelled scans.
    for (auto& [name, script] : table_.movies) script.answerDelayMs = 5;
    reader_.SetProbeFactories(table_.Factory(), {});
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 15; ++i) {
                reader_.StartRead(Root().c_str(), &Outcome::Done, nullptr, &outcome_);
                // Cancels on 5 of the 15 rounds, and may hit the scan of the other thread. That
                // one still gets its answer, so the total does not depend on the timing.
                if (i % 3 == 0) reader_.CancelRead();
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
            }
        });
    }
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&] {
            while (!stop) {
                // A calendar handed out is rebuilt by the next scan: only the
                // answers themselves are looked at here.
                _KOV_SRecCalendar* calendar = nullptr;
                reader_.GetCalendar(&calendar);
                EXPECT_NE(calendar, nullptr);
                _KOV_SRecMonth* month = nullptr;
                reader_.FindMonth(2026, 6, &month);
                // Left without values and never read, since the answer depends on where the scan
                // is at that moment.
                int y, m;
                reader_.GetNextMonth(2026, 6, &y, &m);
            }
        });
    }
    // Joins the two starting threads only; the querying ones run until stop is set. The last scan
    // may still be running at this point, so its answer is awaited next.
    for (int t = 0; t < 2; ++t) threads[static_cast<size_t>(t)].join();
    ASSERT_TRUE(outcome_.WaitFor(30));  // every start is answered exactly once
    stop = true;
    for (size_t t = 2; t < threads.size(); ++t) threads[t].join();
    std::lock_guard<std::mutex> hold(outcome_.lock);
    // Two threads with 15 starts each make 30 answers, whether OK, busy or cancelled. More than
    // that would mean that a start was answered twice.
    EXPECT_EQ(outcome_.codes.size(), 30u);
}

}  // namespace
