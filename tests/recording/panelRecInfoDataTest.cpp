/*
 * Checks a store that keeps committed record lists, one per playlist file, beside a single current
 * record. Lists are begun, appended to and committed, then handed to readers as shared handles;
 * beginning file 0 starts a new playlist and empties the store. A writer leaves the current record
 * as raw text or as a finished record, and a read parses the text when needed and finds its place
 * in the committed lists, so a position exists only after a commit. The helpers make data whose
 * expected numbers follow from the time, and the last test runs both paths on several threads.
 */
#include "recording/panelRecInfoData.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Puts the same number into GX and PICNUM, so that a reader can tell a whole frame from a mixed
// one by comparing the two parsed values. Frame(7) gives "GX:7,PICNUM:7" followed by the position
// fields, and Frame(7, false) leaves LAT and LON out.
std::string Frame(int gx, bool position = true) {
    return "  $ZARIRU,GX:" + std::to_string(gx) + ",PICNUM:" + std::to_string(gx) +
           (position ? ",LAT:35,LON:139,ENBIT:4" : ",ENBIT:1");
}

// Collects the store's notices in order of arrival. The mutex covers both methods, so a notice may
// come from another thread than the one that checks the result.
class RecordingOwner : public KOV_IRecInfoOwner {
public:
    void PostMapEnable(int hasPosition) override {
        std::lock_guard lock(mutex);
        posts.push_back(hasPosition);
    }
    // Returns a copy made under the lock, so the caller compares without holding it.
    std::vector<int> Posts() {
        std::lock_guard lock(mutex);
        return posts;
    }

private:
    std::mutex mutex;
    std::vector<int> posts;
};

// Two files of 1000 ms, a record every 100 ms: playlist times 0..1900.
void FillTwoFiles(KOV_CPanelRecInfoData& store) {
    for (int file = 0; file < 2; ++file) {
        store.BeginFileList(file, 1000);
        for (int t = 0; t < 1000; t += 100) {
            // GX carries the playlist time, so a record found later shows by its gx which append
            // it came from: file 1 with t = 300 gives 1300.
            const std::string f = Frame(file * 1000 + t);
            store.AppendFrame(file, file * 1000 + t, t, f.data(), static_cast<int>(f.size()));
        }
        store.CommitFileList();
    }
}

// Reads into a new item on every call, so values left from an earlier read cannot make a later
// check pass.
_KOV_SRecInfoItem Current(KOV_CPanelRecInfoData& store) {
    _KOV_SRecInfoItem item;
    store.GetCurrentRecord(&item);
    return item;
}

// Keeps gx apart from the time, so a test can show a frame that matches no listed record. The file
// time is the remainder by 1000, which holds because the files of these tests last 1000 ms: 1950
// becomes 950.
void ShowFrame(KOV_CPanelRecInfoData& store, int playlistTime, int gx) {
    const std::string f = Frame(gx);
    store.SetCurrentFrame(f.data(), static_cast<int>(f.size()), playlistTime, playlistTime % 1000);
}

TEST(PanelRecInfoData, ListsAreBuiltCommittedAndNumbered) {
    KOV_CPanelRecInfoData store;
    FillTwoFiles(store);
    auto first = store.GetFileList(0);
    auto second = store.GetFileList(1);
    ASSERT_TRUE(first && second);
    // An index outside the committed lists, on either side, gives a null handle, so callers test
    // the handle before they use it.
    EXPECT_EQ(store.GetFileList(2), nullptr);
    EXPECT_EQ(store.GetFileList(-1), nullptr);
    EXPECT_EQ(second->fileIndex, 1);
    EXPECT_EQ(second->duration, 1000);
    ASSERT_EQ(second->items.size(), 10u);
    // The fourth record of file 1 was appended with t = 300, so its playlist time is 1000 + 300.
    // Its sequence is the 10 records of file 0 plus 3, while index starts again at 0 in each list.
    const _KOV_SRecInfoItem& item = second->items[3];
    EXPECT_EQ(item.playlistTime, 1300);
    EXPECT_EQ(item.fileTime, 300);
    EXPECT_EQ(item.sequence, 13);
    EXPECT_EQ(item.fileIndex, 1);
    EXPECT_EQ(item.index, 3);
    EXPECT_EQ(item.record.gx, 1300);
    EXPECT_EQ(item.record.source, REC_SOURCE_FRAME);
}

TEST(PanelRecInfoData, ListLifetimes) {
    KOV_CPanelRecInfoData store;
    FillTwoFiles(store);
    // A reader's list outlives a new playlist.
    auto held = store.GetFileList(1);
    // Beginning file 0 takes the committed lists out of the store at once, without waiting for the
    // new list's commit. The handle taken above still owns its list, which is why the ten items
    // stay readable.
    store.BeginFileList(0, 500);
    EXPECT_EQ(store.GetFileList(0), nullptr);
    ASSERT_EQ(held->items.size(), 10u);
    EXPECT_EQ(held->items[9].record.gx, 1900);

    // An uncommitted list is dropped when the next one begins.
    const std::string f = Frame(1);
    store.AppendFrame(0, 0, 0, f.data(), static_cast<int>(f.size()));
    store.AppendFrame(0, 10, 10, f.data(), static_cast<int>(f.size()));
    EXPECT_EQ(store.GetPendingCount(), 2);
    store.BeginFileList(1, 500);
    EXPECT_EQ(store.GetPendingCount(), 0);
    // The new playlist restarted the counter, and the two dropped records used up 0 and 1, so this
    // one gets 2.
    store.AppendFrame(1, 500, 0, f.data(), static_cast<int>(f.size()));
    store.CommitFileList();
    // GetFileList counts committed lists, not file numbers: the list of file 0 was never
    // committed, so the one for file 1 stands at position 0.
    auto only = store.GetFileList(0);
    ASSERT_TRUE(only);
    EXPECT_EQ(only->fileIndex, 1);
    EXPECT_EQ(only->items.size(), 1u);
    EXPECT_EQ(only->items[0].sequence, 2);  // the counter runs on across the dropped list

    // A committed list no longer changes; appends wait for the next list.
    store.AppendFrame(1, 600, 100, f.data(), static_cast<int>(f.size()));
    // Between a commit and the next begin no list is open, so the append shows up neither in the
    // committed list nor in the pending count.
    EXPECT_EQ(only->items.size(), 1u);
    EXPECT_EQ(store.GetPendingCount(), 0);

    // Clearing drops the list being built as well.
    store.BeginFileList(0, 500);
    store.AppendFrame(0, 0, 0, f.data(), static_cast<int>(f.size()));
    store.ClearAll();
    EXPECT_EQ(store.GetPendingCount(), 0);
    // ClearAll also closed the open list. This append therefore has no list to go to, and the
    // commit after it publishes nothing.
    store.AppendFrame(0, 10, 10, f.data(), static_cast<int>(f.size()));
    store.CommitFileList();
    EXPECT_EQ(store.GetFileList(0), nullptr);
    EXPECT_EQ(only->items.size(), 1u);  // still held here
}

// SetCurrentFrame just stores the text; parsing is left to the first reader, and its result is
// kept until the next frame is written.
TEST(PanelRecInfoData, CurrentRecordIsParsedOnceForManyReaders) {
    KOV_CPanelRecInfoData store;
    ShowFrame(store, 0, 42);
    EXPECT_EQ(store.ParseCount(), 0);  // the writer never parses
    std::vector<std::thread> readers;
    std::atomic<int> good{0};
    // Four threads with ten reads each give 40 good reads. They race for the first read, and a
    // parse count of 1 shows that the others used its result instead of parsing again.
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            for (int k = 0; k < 10; ++k) good += Current(store).record.gx == 42;
        });
    }
    for (auto& t : readers) t.join();
    EXPECT_EQ(good, 40);
    EXPECT_EQ(store.ParseCount(), 1);
    // A new frame makes the kept result stale: the first read below parses once more and the
    // second one reuses that, so the total becomes 2.
    ShowFrame(store, 40, 43);
    EXPECT_EQ(Current(store).record.gx, 43);
    EXPECT_EQ(Current(store).record.gx, 43);
    EXPECT_EQ(store.ParseCount(), 2);
}

TEST(PanelRecInfoData, CurrentRecordBeforeAnyList) {
    KOV_CPanelRecInfoData store;
    _KOV_SRecInfoItem item = Current(store);  // nothing written yet
    EXPECT_EQ(item.record.source, REC_SOURCE_NONE);
    EXPECT_EQ(item.fileIndex, -1);
    ShowFrame(store, 300, 7);
    item = Current(store);
    EXPECT_EQ(item.record.gx, 7);
    // The times come straight from the SetCurrentFrame call and are known without lists. File,
    // index and sequence come from a lookup, so they stay -1 until a list is committed.
    EXPECT_EQ(item.playlistTime, 300);
    EXPECT_EQ(item.fileTime, 300);
    EXPECT_EQ(item.fileIndex, -1);
    EXPECT_EQ(item.index, -1);
    EXPECT_EQ(item.sequence, -1);
}

TEST(PanelRecInfoData, CurrentRecordFromLogSample) {
    KOV_CPanelRecInfoData store;
    FillTwoFiles(store);
    _KOV_SRecInfo record;
    record.source = REC_SOURCE_LOG;
    // No listed record has a negative gx, so -5 can only come from the record passed in, while
    // file, index and sequence are still taken from the lists.
    record.gx = -5;
    store.SetCurrentRecord(&record, 1200, 200);
    const _KOV_SRecInfoItem item = Current(store);
    // FillTwoFiles parses 2 * 10 frames as it appends them. A record that arrives already parsed
    // adds nothing to the count.
    EXPECT_EQ(store.ParseCount(), 20);  // the appends only
    EXPECT_EQ(item.record.source, REC_SOURCE_LOG);
    EXPECT_EQ(item.record.gx, -5);
    EXPECT_EQ(item.playlistTime, 1200);
    EXPECT_EQ(item.fileTime, 200);
    // Time 1200 falls on the third record of file 1, hence index 2 and sequence 10 + 2.
    EXPECT_EQ(item.fileIndex, 1);
    EXPECT_EQ(item.index, 2);
    EXPECT_EQ(item.sequence, 12);
}

// The place expected for a time; -1 in both numbers means that the time lies outside the playlist.
struct Where {
    int time, fileIndex, index;
};

TEST(PanelRecInfoData, LocatesWhilePlayingAndSeeking) {
    KOV_CPanelRecInfoData store;
    FillTwoFiles(store);
    // The steps share one store and run in this order, so a place remembered from one step must
    // not spoil the next. A time between records goes to the following one, 150 to the record at
    // 200, and past a file's last record to that last one. The end is exclusive: 1950 still
    // belongs to file 1, 2000 to no file.
    const Where steps[] = {
        {0, 0, 0},    {100, 0, 1},    {150, 0, 2},    {900, 0, 9},
        {1000, 1, 0}, {1100, 1, 1},   {1900, 1, 9},   {1950, 1, 9},  // past the last record of the last file
        {1200, 1, 2},                                                // back within the same file
        {300, 0, 3},                                                 // back into the first file
        {1700, 1, 7}, {2000, -1, -1}, {5000, -1, -1},
    };
    for (const auto& s : steps) {
        ShowFrame(store, s.time, s.time);
        const _KOV_SRecInfoItem item = Current(store);
        EXPECT_EQ(item.fileIndex, s.fileIndex) << s.time;
        EXPECT_EQ(item.index, s.index) << s.time;
        // With ten records per file the sequence follows from the place, for example file 1, index
        // 7 gives 17; without a place it is -1.
        EXPECT_EQ(item.sequence, s.fileIndex < 0 ? -1 : s.fileIndex * 10 + s.index) << s.time;
    }
}

TEST(PanelRecInfoData, LocateFromHints) {
    KOV_CPanelRecInfoData store;
    FillTwoFiles(store);
    struct Case {
        int hintFile, hintIndex, time, fileIndex, index;
    };
    // Records stand at multiples of 100, so hint {1, 5} means time 1500. A good and a useless hint
    // must lead to the same answer, the first record at or after the time: 250 gives index 3, the
    // record at 300.
    const Case cases[] = {
        {0, 9, 1000, 1, 0},  // forward scan into the next file
        {0, 3, 300, 0, 3},   // exactly where it was
        {0, -1, 250, 0, 3},  // negative index starts at 0
        {1, 9, 1950, 1, 9},  // nothing later: the last record of the file
        {1, 1, 1950, 1, 9},  // the same from further back
        {0, 50, 700, 0, 7},  // index past the end: searched by time
        {7, 0, 700, 0, 7},   // file past the end: searched by time
        {1, 5, 200, 0, 2},   // backwards: searched by time
        {0, 0, 1500, 1, 5},  // too far ahead for a scan: searched by time
    };
    for (const auto& c : cases) {
        _KOV_SRecInfoItem item;
        item.fileIndex = c.hintFile;
        item.index = c.hintIndex;
        // The item is both input and output: its file and index are the hint on entry and are
        // overwritten with the place found.
        store.LocateItem(c.time, &item);
        EXPECT_EQ(item.fileIndex, c.fileIndex) << c.time << " from " << c.hintFile << "/" << c.hintIndex;
        EXPECT_EQ(item.index, c.index) << c.time << " from " << c.hintFile << "/" << c.hintIndex;
    }
}

TEST(PanelRecInfoData, FindByTimeEdges) {
    KOV_CPanelRecInfoData store;
    store.BeginFileList(0, 1000);
    store.CommitFileList();  // a file without records
    store.BeginFileList(1, 1000);
    const std::string f = Frame(1);
    store.AppendFrame(1, 1500, 500, f.data(), static_cast<int>(f.size()));
    store.CommitFileList();
    _KOV_SRecInfoItem item;
    // Time 500 lies inside file 0, which has no records. The lookup reports nothing rather than
    // moving on to the first record of file 1.
    store.FindItemByTime(500, &item);
    EXPECT_EQ(item.fileIndex, -1);
    EXPECT_EQ(item.sequence, -1);
    // File 1 starts at 1000, the duration of the empty file, and its first record at or after 1100
    // is the one at 1500. Its sequence is 0 because the empty file used up no numbers.
    store.FindItemByTime(1100, &item);
    EXPECT_EQ(item.fileIndex, 1);
    EXPECT_EQ(item.index, 0);
    EXPECT_EQ(item.sequence, 0);
    store.FindItemByTime(1999, &item);  // all below: the last one
    EXPECT_EQ(item.index, 0);
    // The playlist ends at 1000 + 1000, exclusive. The item still holds the last result, so -1
    // shows that a failed lookup overwrites it.
    store.FindItemByTime(2000, &item);
    EXPECT_EQ(item.fileIndex, -1);
}

TEST(PanelRecInfoData, FrameText) {
    KOV_CPanelRecInfoData store;
    char buffer[512];
    // Filling the buffer with 'x' makes sure that the terminator checked below was written by the
    // call. The call takes no size, so the buffer must have room for 511 characters and the
    // terminator.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(store.GetCurrentFrameText(buffer), 0);
    EXPECT_STREQ(buffer, "");

    std::string big(600, 'a');
    // A running alphabet instead of one repeated letter makes a shifted or wrongly cut copy
    // visible.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    store.SetCurrentFrame(big.data(), static_cast<int>(big.size()), 0, 0);
    EXPECT_EQ(store.GetCurrentFrameText(buffer), 511);
    EXPECT_EQ(std::string(buffer, 511), big.substr(0, 511));
    EXPECT_EQ(buffer[511], '\0');

    store.SetCurrentFrame("abc", 3, 0, 0);  // shorter frame in the other slot
    EXPECT_EQ(store.GetCurrentFrameText(buffer), 3);
    EXPECT_STREQ(buffer, "abc");
    // The slot's block still holds longer text, so the copy has to stop at the new length of 5 and
    // not at the old end.
    store.SetCurrentFrame(big.data(), 5, 0, 0);  // reuses the big block
    EXPECT_EQ(store.GetCurrentFrameText(buffer), 5);
    EXPECT_STREQ(buffer, "abcde");
    // A null pointer counts as an empty frame whatever length comes with it, and the text shown
    // before is gone.
    store.SetCurrentFrame(nullptr, 10, 0, 0);
    EXPECT_EQ(store.GetCurrentFrameText(buffer), 0);
}

TEST(PanelRecInfoData, NewListResetsCurrentRecord) {
    KOV_CPanelRecInfoData store;
    ShowFrame(store, 0, 9);
    // Reading here makes sure that the frame has been parsed, so the new playlist must drop the
    // parsed record as well as the raw text.
    EXPECT_EQ(Current(store).record.gx, 9);
    store.BeginFileList(0, 1000);
    char buffer[512];
    EXPECT_EQ(store.GetCurrentFrameText(buffer), 0);
    const _KOV_SRecInfoItem item = Current(store);
    EXPECT_EQ(item.record.source, REC_SOURCE_NONE);
    EXPECT_EQ(item.fileIndex, -1);
}

TEST(PanelRecInfoData, PositionNotice) {
    KOV_CPanelRecInfoData store;
    const std::string with = Frame(1, true), without = Frame(1, false);
    // No owner yet: nothing to tell, nothing breaks.
    store.BeginFileList(0, 1000);
    store.AppendFrame(0, 0, 0, with.data(), static_cast<int>(with.size()));

    RecordingOwner owner;
    store.SetOwner(&owner);
    store.BeginFileList(0, 1000);
    store.AppendFrame(0, 0, 0, without.data(), static_cast<int>(without.size()));
    store.AppendFrame(0, 100, 100, with.data(), static_cast<int>(with.size()));
    store.CommitFileList();
    store.BeginFileList(1, 1000);
    store.AppendFrame(1, 1000, 0, with.data(), static_cast<int>(with.size()));
    store.CommitFileList();
    // Three appends over two files give a single notice, 0, although two of the frames carry a
    // position. The record appended before the owner was set is not reported afterwards.
    EXPECT_EQ(owner.Posts(), std::vector<int>{0});

    _KOV_SRecInfo record = Current(store).record;
    record.validBits = REC_VALID_POSITION;
    // Starting a new playlist allows another notice, this time 1, because the first record
    // appended has its position bit set.
    store.BeginFileList(0, 1000);
    store.AppendRecord(0, 0, 0, &record);
    EXPECT_EQ(owner.Posts(), (std::vector<int>{0, 1}));
    // The owner is declared after the store and is therefore destroyed before it. Taking the
    // pointer back keeps the store from outliving an owner it still points to.
    store.SetOwner(nullptr);
}

// One list builder, one current-record writer and several readers at once,
// with playlists starting over while they run. Readers check that every
// record they get is one whole frame (its G value matches its picture number).
TEST(PanelRecInfoData, ConcurrentWriterBuilderAndReaders) {
    KOV_CPanelRecInfoData store;
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::atomic<long> reads{0};
    std::atomic<int> readersStarted{0};
    constexpr int kReaders = 3;
    // Writers start once every reader runs, so that they really overlap.
    auto waitForReaders = [&] {
        while (readersStarted < kReaders) std::this_thread::yield();
    };

    std::thread builder([&] {
        waitForReaders();
        for (int cycle = 0; cycle < 60; ++cycle) {
            for (int file = 0; file < 3; ++file) {
                // File 0 comes round in every cycle, so the playlist starts over 60 times while
                // readers may still hold lists of the previous one.
                store.BeginFileList(file, 1000);
                for (int t = 0; t < 1000; t += 50) {
                    const std::string f = Frame(t);
                    store.AppendFrame(file, file * 1000 + t, t, f.data(), static_cast<int>(f.size()));
                }
                if (cycle % 7 != 3) store.CommitFileList();  // sometimes never committed
            }
            // Cycle 38 meets both conditions, 38 % 7 = 3 and 38 % 11 = 5, so there ClearAll also
            // hits a list that is still being built.
            if (cycle % 11 == 5) store.ClearAll();
        }
    });
    std::thread writer([&] {
        waitForReaders();
        for (int k = 0; k < 20000; ++k) {
            // Frames of varying length make the slots grow and shrink.
            const std::string f = Frame(k % 3000) + std::string(k % 97, ',');
            store.SetCurrentFrame(f.data(), static_cast<int>(f.size()), k % 3000, k % 1000);
            if (k % 50 == 0) {
                _KOV_SRecInfo r;
                // Both numbers are set to the same value, so records passed in directly keep the
                // rule that the readers check.
                r.gx = 5;
                r.fileBlock.frame.pictureNumber = 5;
                store.SetCurrentRecord(&r, k % 3000, k % 1000);
            }
        }
    });
    std::vector<std::thread> readers;
    for (int i = 0; i < kReaders; ++i) {
        readers.emplace_back([&, i] {
            char text[512];
            ++readersStarted;
            // The loop tests stop at its end, so every reader finishes at least one pass even if
            // the writers are done early.
            do {
                _KOV_SRecInfoItem item;
                store.GetCurrentRecord(&item);
                // A record without a source is left out of the comparison: readers get one before
                // the first write and after a new playlist has reset the current record.
                if (item.record.source != REC_SOURCE_NONE &&
                    item.record.gx != item.record.fileBlock.frame.pictureNumber)
                    ++torn;
                store.GetCurrentFrameText(text);
                // The handle keeps the list alive during the loop even if the builder drops it
                // meanwhile. A committed list does not change, so each index must equal its
                // position.
                if (auto list = store.GetFileList(i)) {
                    for (size_t n = 0; n < list->items.size(); ++n) {
                        if (list->items[n].index != static_cast<int>(n)) ++torn;
                    }
                }
                ++reads;
            } while (!stop);
        });
    }
    // The writers are joined before stop is set, so the readers keep running until both have
    // finished. Joining the readers first would never return, since nothing else ends their loops.
    writer.join();
    builder.join();
    stop = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(torn, 0);
    EXPECT_GT(reads, 0);
}

}  // namespace
