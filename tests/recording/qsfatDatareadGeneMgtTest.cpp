// The first family's card scan: run order, days, events attached to their
// continuous runs, parking, held sizes, probes that fail or stall.
#include "recording/qsfatDatareadGeneMgt.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cwctype>

#include "recording/dataReader.h"
#include "scanTestCard.h"
#include "testSupport.h"

using namespace scantest;

namespace {

// Gives every test an empty card folder, a table of scripted movies and a calendar. Put creates
// the file on the card, while table_.movies says what opening a file of that name delivers; a file
// missing from the table cannot be opened.
class CardScan : public ::testing::Test {
protected:
    fs::path Root() const { return folder_.Path(); }
    // The stamp is the file's write time as year, month, day, hour, minute and second. It matters
    // to the results: it orders the files of a run and sets where the run ends.
    void Put(const std::string& relative, const std::string& stamp, size_t bytes = 2048) {
        PutFile(Root() / relative, stamp, bytes);
    }
    // Scans the card with the movie table and finishes the calendar as the
    // data reader does.
    int Scan(KOV_CQsfatDatareadGeneMgt& reader, ReadProgressFn progress = nullptr, void* user = nullptr) {
        const int code = reader.ReadAll(Wide(Root().string()).c_str(), &calendar_, progress, user);
        // Runs whatever the scan returned, so after a cancelled scan the tests see the calendar in
        // its finished form too.
        KOV_CDataReader::FinishCalendar(&calendar_);
        return code;
    }
    // Uses a new reader with the default waits. The result code is checked with EXPECT because
    // ASSERT cannot be used in a function that returns a value.
    std::string ScanDump() {
        KOV_CQsfatDatareadGeneMgt reader(table_.Factory());
        EXPECT_EQ(Scan(reader), READALL_DONE);
        return Dump(calendar_);
    }

    fixtures::TempFolder folder_;
    MovieTable table_;
    _KOV_SRecCalendar calendar_;
};

TEST_F(CardScan, EmptyAndMissingFolders) {
    // The folder exists but holds none of the record folders. That is a completed scan with an
    // empty result, and the calendar still gets its root.
    EXPECT_EQ(ScanDump(), "");
    EXPECT_TRUE(calendar_.months.empty());
    EXPECT_EQ(Narrow(calendar_.root), Root().string());
}

TEST_F(CardScan, RunOrderAcrossTheWrapAndGaps) {
    // Each file runs a minute and is written when it ends.
    const char* wrap[] = {"Z9998", "Z9999", "A0000"};
    // The three names share the time 12:00:00, which makes them one run; their write times 12:10,
    // 12:11 and 12:12 carry the order over the step from Z9999 to A0000.
    for (int i = 0; i < 3; ++i) {
        const std::string name = std::string(wrap[i]) + "_20260606120000.mp4";
        Put("NORMAL/" + name, "2026060612" + std::to_string(10 + i) + "00");
        table_.movies[name] = Movie(60, "20260606120" + std::to_string(i) + "00", "D:\\NORMAL\\" + name);
    }
    const char* letters[] = {"B0005", "B0006", "C0000"};  // a letter change is no break
    for (int i = 0; i < 3; ++i) {
        const std::string name = std::string(letters[i]) + "_20260606130000.mp4";
        Put("NORMAL/" + name, "2026060613" + std::to_string(10 + i) + "00");
        table_.movies[name] = Movie(60, "2026060613" + std::to_string(i) + "000", "D:\\NORMAL\\" + name);
    }
    // A gap (C0006 missing) and write times that put C0007 first.
    Put("NORMAL/C0005_20260606140000.mp4", "20260606141000");
    // C0007 was written five minutes before C0005, so it comes first in the run despite its higher
    // number. The missing C0006 does not split the run, as both names carry 14:00:00.
    Put("NORMAL/C0007_20260606140000.mp4", "20260606140500");
    table_.movies["C0005_20260606140000.mp4"] = Movie(60, "20260606140000", "D:\\NORMAL\\C0005_20260606140000.mp4");
    table_.movies["C0007_20260606140000.mp4"] = Movie(60, "20260606140000", "D:\\NORMAL\\C0007_20260606140000.mp4");
    // The ranges are seconds of the day, from the first file's data start to the last file's write
    // time: 12:00:00 is 43200 and 12:12:00 is 43920. The duration adds up the movies instead, 3 *
    // 60 = 180, so it can be much shorter than the range.
    EXPECT_EQ(ScanDump(),
              "2026-06\n"
              " 06 L1 #0 lane 0 kind 3 park 0 43200-43920 dur 180\n"
              "    Z9998_20260606120000.mp4 60000 +0\n"
              "    Z9999_20260606120000.mp4 60000 +0\n"
              "    A0000_20260606120000.mp4 60000 +0\n"
              " 06 L1 #1 lane 0 kind 3 park 0 46800-47520 dur 180\n"
              "    B0005_20260606130000.mp4 60000 +0\n"
              "    B0006_20260606130000.mp4 60000 +0\n"
              "    C0000_20260606130000.mp4 60000 +0\n"
              " 06 L1 #2 lane 0 kind 3 park 0 50400-51000 dur 120\n"
              "    C0007_20260606140000.mp4 60000 +0\n"
              "    C0005_20260606140000.mp4 60000 +0\n");
}

TEST_F(CardScan, RunAcrossMidnightEndsOnTheNextDay) {
    Put("NORMAL/A0001_20260606235930.mp4", "20260607000030");
    Put("NORMAL/A0002_20260606235930.mp4", "20260607000130");
    table_.movies["A0001_20260606235930.mp4"] = Movie(60, "20260606235930", "D:\\NORMAL\\A0001_20260606235930.mp4");
    table_.movies["A0002_20260606235930.mp4"] = Movie(60, "20260607000030", "D:\\NORMAL\\A0002_20260606235930.mp4");
    // The run is filed under the day it starts on, and its end counts on past 86400 so that it
    // stays above the start: 00:01:30 on the next day becomes 86400 + 90 = 86490.
    EXPECT_EQ(ScanDump(),
              "2026-06\n"
              " 06 L1 #0 lane 0 kind 3 park 0 86370-86490 dur 120\n"
              "    A0001_20260606235930.mp4 60000 +0\n"
              "    A0002_20260606235930.mp4 60000 +0\n");
}

TEST_F(CardScan, DataStartTimeMovesTheRun) {
    // The name says 12:00:00, the recorder's first frame 12:00:05.
    Put("NORMAL/A0001_20260606120000.mp4", "20260606120105");
    table_.movies["A0001_20260606120000.mp4"] = Movie(60, "20260606120005", "D:\\NORMAL\\A0001_20260606120000.mp4");
    // The start is 43205 from the recorded data instead of 43200 from the name; the end is the
    // write time 12:01:05, which is 43265.
    EXPECT_EQ(ScanDump(),
              "2026-06\n"
              " 06 L1 #0 lane 0 kind 3 park 0 43205-43265 dur 60\n"
              "    A0001_20260606120000.mp4 60000 +0\n");
}

TEST_F(CardScan, EventAttachesAfterItsContinuousFileWithTheLinkOffset) {
    for (int i = 1; i <= 3; ++i) {
        const std::string name = "A000" + std::to_string(i) + "_20160606120000.mp4";
        Put("NORMAL/" + name, "2016060612" + std::to_string(i) + "000");
        table_.movies[name] = Movie(60, "20160606120000", "D:\\NORMAL\\" + name);
    }
    // G-sensor event: frames name the continuous A0002 up to 4000 ms, then itself.
    MovieScript event = Movie(10, "20160606121530", "D:\\NORMAL\\A0002_20160606120000.mp4");
    // From the sixth packet on the frames name the event file itself. The last packet that names
    // A0002 marks where the event joins it, which gives the +4000 in the listing.
    for (size_t i = 5; i < event.packets.size(); ++i)
        event.packets[i].bytes = DataFrame("20160606121535", "D:\\EVGS\\B0002_20160606121530_P.mp4");
    table_.movies["B0002_20160606121530_P.mp4"] = event;
    Put("EVGS/B0002_20160606121530_P.mp4", "20160606121540");
    // A parking name outside the event folders is a plain continuous file.
    Put("NORMAL/C0001_20160606150000_P.mp4", "20160606150100");
    table_.movies["C0001_20160606150000_P.mp4"] = Movie(60, "20160606150000", "D:\\NORMAL\\C0001_20160606150000_P.mp4");
    // A switch event that names no continuous file stays on its own.
    Put("EVSW/A0009_20160606160000.mp4", "20160606160010");
    table_.movies["A0009_20160606160000.mp4"] = Movie(10, "20160606160000", "D:\\EVSW\\A0009_20160606160000.mp4");
    // The attached event is listed twice, as an item of its own in L0 and inside the run in L1.
    // The run's duration counts just the part after the link: 3 * 60 + (10 - 4) = 186. Its range
    // is unaffected by the event and ends with A0003's write time, 12:30:00 or 45000. The park
    // mark depends on the folder as well as the name, so C0001 keeps park 0 despite its _P.
    EXPECT_EQ(ScanDump(),
              "2016-06\n"
              " 06 L0 #0 lane 0 kind 2 park 1 44130-44140 dur 10\n"
              "    B0002_20160606121530_P.mp4 10000 +0\n"
              " 06 L0 #1 lane 0 kind 1 park 0 57600-57610 dur 10\n"
              "    A0009_20160606160000.mp4 10000 +0\n"
              " 06 L1 #0 lane 0 kind 3 park 0 43200-45000 dur 186\n"
              "    A0001_20160606120000.mp4 60000 +0\n"
              "    A0002_20160606120000.mp4 60000 +0\n"
              "    B0002_20160606121530_P.mp4 10000 +4000 attached\n"
              "    A0003_20160606120000.mp4 60000 +0\n"
              " 06 L1 #1 lane 0 kind 3 park 0 54000-54060 dur 60\n"
              "    C0001_20160606150000_P.mp4 60000 +0\n");
}

TEST_F(CardScan, HeldSizesFollowTheCurrentLetterAndReadOnlyFiles) {
    // B is the current letter of the continuous files; A0001 is protected.
    Put("NORMAL/A0001_20260606100000.mp4", "20260606100100", 4096);
    Put("NORMAL/A0002_20260606100000.mp4", "20260606100200", 8192);
    Put("NORMAL/B0001_20260606110000.mp4", "20260606110100", 16384);
    // The text after the first six characters, such as "A0001_", holds the 14 digits of the start
    // time, so each movie's data agrees with its name.
    for (const char* name : {"A0001_20260606100000.mp4", "A0002_20260606100000.mp4", "B0001_20260606110000.mp4"})
        table_.movies[name] = Movie(60, std::string(name + 6, 14), std::string("D:\\NORMAL\\") + name);
    // Leaving out the write permission is what makes the file protected.
    fs::permissions(Root() / "NORMAL/A0001_20260606100000.mp4", fs::perms::owner_read | fs::perms::group_read);
    KOV_CQsfatDatareadGeneMgt reader(table_.Factory());
    ASSERT_EQ(Scan(reader), READALL_DONE);
    ASSERT_EQ(calendar_.items[REC_LIST_NORMAL].size(), 2u);
    // Sizes are in units of 1024 bytes: 4096 + 8192 gives 12. Of these just the 4 of the read-only
    // A0001 are held, because A is no longer the current letter; the B run is held in full
    // although its file is writable.
    EXPECT_EQ(calendar_.items[REC_LIST_NORMAL][0]->size, 12);
    EXPECT_EQ(calendar_.items[REC_LIST_NORMAL][0]->heldSize, 4);
    EXPECT_EQ(calendar_.items[REC_LIST_NORMAL][1]->size, 16);
    EXPECT_EQ(calendar_.items[REC_LIST_NORMAL][1]->heldSize, 16);

    // With every file read-only, everything is held.
    for (const auto& e : fs::directory_iterator(Root() / "NORMAL"))
        fs::permissions(e.path(), fs::perms::owner_read | fs::perms::group_read);
    // The permissions are read again by this second scan, and the items must be fetched after it,
    // since the checks above looked at the previous result.
    ASSERT_EQ(Scan(reader), READALL_DONE);
    for (const auto* item : calendar_.items[REC_LIST_NORMAL]) EXPECT_EQ(item->heldSize, item->size);
}

TEST_F(CardScan, UnreadableMoviesAreLeftOut) {
    Put("NORMAL/A0001_20260606100000.mp4", "20260606100100");
    Put("NORMAL/A0002_20260606100000.mp4", "20260606100200");  // not in the table: cannot be opened
    Put("EVGS/A0003_20260606100030.mp4", "20260606100100");    // the same
    table_.movies["A0001_20260606100000.mp4"] = Movie(60, "20260606100000", "D:\\NORMAL\\A0001_20260606100000.mp4");
    // The file left out adds nothing to the run: the end stays at A0001's write time, 10:01:00 or
    // 36060, not the 10:02:00 of A0002. The unreadable event produces no L0 entry.
    EXPECT_EQ(ScanDump(),
              "2026-06\n"
              " 06 L1 #0 lane 0 kind 3 park 0 36000-36060 dur 60\n"
              "    A0001_20260606100000.mp4 60000 +0\n");
    // Opens and closes must balance even when some movies on the card cannot be opened.
    EXPECT_EQ(table_.stats->opens.load(), table_.stats->closes.load());
}

TEST_F(CardScan, MovieWithoutDataIsProbedAtOnce) {
    Put("NORMAL/A0001_20260606100000.mp4", "20260606100100");
    Put("EVSW/A0002_20260606100500.mp4", "20260606100600");
    MovieScript plain;
    plain.durationMs = 60000;
    // Without recorded data there is no start time to read and no continuous file to link to, so
    // the start comes from the file name and the event stays unattached.
    plain.hasData = false;
    table_.movies["A0001_20260606100000.mp4"] = plain;
    table_.movies["A0002_20260606100500.mp4"] = plain;
    const auto begin = std::chrono::steady_clock::now();
    const std::string dump = ScanDump();
    // Ten seconds is far below even one full wait, so the check fails if the reader waits for data
    // on either movie.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));  // the wait is 30 s per movie
    EXPECT_EQ(dump,
              "2026-06\n"
              " 06 L0 #0 lane 0 kind 1 park 0 36300-36360 dur 60\n"
              "    A0002_20260606100500.mp4 60000 +0\n"
              " 06 L1 #0 lane 0 kind 3 park 0 36000-36060 dur 60\n"
              "    A0001_20260606100000.mp4 60000 +0\n");
}

TEST_F(CardScan, StalledAndLateProbesKeepTheirDurationAndFinishSafely) {
    Put("NORMAL/A0001_20260606100000.mp4", "20260606100100");
    Put("EVSW/A0002_20260606100500.mp4", "20260606100600");
    // The scripted starts, 10:00:03 and 10:05:07, differ from the names on purpose: data used by
    // mistake would show as 36003 or 36307 instead of 36000 or 36300.
    MovieScript silent = Movie(60, "20260606100003", "D:\\NORMAL\\A0001_20260606100000.mp4");
    silent.silent = true;
    MovieScript late = Movie(60, "20260606100507", "D:\\NORMAL\\A0001_20260606100000.mp4");
    late.answerDelayMs = 150;  // answers after the probe gave up, while it closes
    table_.movies["A0001_20260606100000.mp4"] = silent;
    table_.movies["A0002_20260606100500.mp4"] = late;
    KOV_CQsfatDatareadGeneMgt reader(table_.Factory());
    // The wait of 30 is shorter than the late movie's 150 ms, so both probes give up before any
    // data arrives. It also keeps the test quick.
    reader.SetProbeWaits(30, 30);
    ASSERT_EQ(Scan(reader), READALL_DONE);
    // The names' times stand; the late answer went into a probe that was still alive.
    EXPECT_EQ(Dump(calendar_),
              "2026-06\n"
              " 06 L0 #0 lane 0 kind 1 park 0 36300-36360 dur 60\n"
              "    A0002_20260606100500.mp4 60000 +0\n"
              " 06 L1 #0 lane 0 kind 3 park 0 36000-36060 dur 60\n"
              "    A0001_20260606100000.mp4 60000 +0\n");
    // The silent movie never answers, so the one late callback belongs to the other. That answer
    // names A0001, yet the event stays unattached because it came too late to count.
    EXPECT_EQ(table_.stats->callbacksAfterClose.load(), 1);
    EXPECT_EQ(table_.stats->opens.load(), table_.stats->closes.load());
}

// Cancels the scan from inside its own progress callback, at a chosen call, and keeps the last
// values reported. Calls are counted from 1, so at = -1 never matches and the scan runs to its
// end.
struct CancelAt {
    KOV_CQsfatDataread* reader;
    int at;
    int calls = 0;
    int lastTotal = 0, lastDone = 0;
    // Static because the reader takes a plain function pointer; the object comes back through
    // user.
    static void Progress(void* user, int total, int done) {
        auto* self = static_cast<CancelAt*>(user);
        self->lastTotal = total;
        self->lastDone = done;
        // The count goes up before the comparison, so at = 1 cancels during the very first call.
        if (++self->calls == self->at) self->reader->Cancel();
    }
};

TEST_F(CardScan, ProgressReachesTheTotalAndCancelLeavesNothing) {
    for (int i = 1; i <= 4; ++i) {
        const std::string name = "A000" + std::to_string(i) + "_20260606100000.mp4";
        Put("NORMAL/" + name, "202606061000" + std::to_string(10 + i));
        table_.movies[name] = Movie(5, "20260606100000", "D:\\NORMAL\\" + name);
    }
    KOV_CQsfatDatareadGeneMgt reader(table_.Factory());
    CancelAt never{&reader, -1};
    ASSERT_EQ(Scan(reader, &CancelAt::Progress, &never), READALL_DONE);
    EXPECT_EQ(never.lastTotal, 80);
    EXPECT_EQ(never.lastDone, 80);
    // Four movies give eight calls, and the last one reports the full total. The loop below relies
    // on this number to try a cancel at every call.
    EXPECT_EQ(never.calls, 8);

    // The last round cancels when progress has already reached the total, and even that scan must
    // count as cancelled.
    for (int at = 1; at <= 8; ++at) {
        SCOPED_TRACE(at);
        CancelAt cancel{&reader, at};
        EXPECT_EQ(Scan(reader, &CancelAt::Progress, &cancel), READALL_CANCELLED);
        // The calendar was filled by the complete scan above, so a cancelled scan has to remove
        // the earlier result as well as its own partial one.
        EXPECT_TRUE(calendar_.months.empty());
        EXPECT_TRUE(calendar_.items[REC_LIST_NORMAL].empty());
    }
    // Movies opened before a cancel must be closed too, over the full scan and the eight cancelled
    // ones together.
    EXPECT_EQ(table_.stats->opens.load(), table_.stats->closes.load());
}

}  // namespace
