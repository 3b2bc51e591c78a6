// The backup copy: the selected files of an item in the card's layout with
// their times, existing destinations, cancels and refused destinations.
#include "recording/recBackupCopier.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "recording/qsfatDatareadGeneMgt.h"
#include "scanTestCard.h"

using namespace scantest;

namespace {

// Every file under a folder with its bytes and write time.
std::map<std::string, std::pair<std::string, int64_t>> Snapshot(const fs::path& folder) {
    // Keys are paths relative to the folder, so two snapshots differ when a file is added,
    // removed, renamed, rewritten or given another write time, in whole seconds. Folders are
    // skipped, so an extra empty folder goes unnoticed.
    std::map<std::string, std::pair<std::string, int64_t>> files;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        if (!e.is_regular_file()) continue;
        struct stat st;
        stat(e.path().c_str(), &st);
        files[fs::relative(e.path(), folder).string()] = {ReadFile(e.path()), st.st_mtim.tv_sec};
    }
    return files;
}

// Stands behind the copier's progress callback: it records the pair passed on each call and can
// answer one chosen call with a cancel. With cancelAt at -1 no call matches, since the count
// starts from 1.
struct Answers {
    int calls = 0;
    int cancelAt = -1;
    std::vector<std::pair<int, int>> seen;
    static int Progress(void* user, int fileKB, int doneKB) {
        auto* self = static_cast<Answers*>(user);
        self->seen.emplace_back(fileKB, doneKB);
        // The count rises before it is compared, so cancelAt = 3 gives 0 on the third call itself,
        // and 0 tells the copier to stop.
        return ++self->calls == self->cancelAt ? 0 : 1;
    }
};

class Backup : public ::testing::Test {
protected:
    void SetUp() override {
        card_ = folder_.Path() / "card";
        dest_ = folder_.Path() / "backup";
        fs::create_directories(dest_);
        for (int i = 0; i < 3; ++i) {
            const std::string name = "A000" + std::to_string(i + 1) + "_20260606100000.mp4";
            // The middle file spans three copy chunks.
            const size_t size = i == 1 ? 2 * 1024 * 1024 + 512 * 1024 + 7 : 3000 + 1000 * i;
            std::string bytes(size, '\0');
            // The offset i makes the three files differ from their first byte on (0, 1, 2), so a
            // copy taken from the wrong source shows.
            for (size_t k = 0; k < size; ++k) bytes[k] = static_cast<char>((k * 31 + i) & 0xFF);
            fs::create_directories(card_ / "NORMAL");
            fixtures::WriteFile(card_ / "NORMAL" / name, bytes);
            // Set after the write, which would otherwise renew the time. The files get 10:01:00,
            // 10:01:01 and 10:01:02, none of them the 10:00:00 in their names, so a copy cannot
            // pass by taking its time from the name.
            PutFileTime(card_ / "NORMAL" / name, "2026060610010" + std::to_string(i));
            item_.files.push_back(_KOV_SRecPathItem{Wide((card_ / "NORMAL" / name).string()), 60000, 0, 1});
        }
        // An attached event movie is not backed up with the run.
        fixtures::WriteFile(card_ / "EVGS/B0001_20260606100030.mp4", "event");
        // The last field is 0 here and 1 for the three movies above; this file must stay out of
        // the copy although it is in the same list.
        item_.files.push_back(_KOV_SRecPathItem{Wide((card_ / "EVGS/B0001_20260606100030.mp4").string()), 10000, 0, 0});
        item_.category = REC_LIST_NORMAL;
        item_.kind = REC_KIND_NORMAL;
        item_.year = 2026;
        item_.month = 6;
        item_.day = 6;
        item_.startSecond = 36000;
        // Taken once all the bytes and times are in place; TearDown compares against it after
        // every test, including the cancelled and refused copies.
        before_ = Snapshot(card_);
    }
    void TearDown() override { EXPECT_EQ(Snapshot(card_), before_) << "the source changed"; }
    int Copy(int overwrite, Answers* answers = nullptr, const fs::path* dest = nullptr) {
        // Emptied before each call, so that a name left by an earlier copy cannot be taken for
        // this one's.
        existing_[0] = L'\0';
        return copier_.CopySelected(family_, &item_, Wide((dest ? *dest : dest_).string()).c_str(), overwrite,
                                    existing_, 260, answers ? &Answers::Progress : nullptr, answers);
    }
    std::vector<std::string> Leftovers() const {
        std::vector<std::string> names;
        // Seven characters are the dot and six more, the form of a temporary name; a finished
        // ".mp4" has four and is not counted.
        for (const auto& e : fs::recursive_directory_iterator(dest_))
            if (e.path().extension().string().size() == 7) names.push_back(e.path().string());  // name.XXXXXX
        return names;
    }

    fixtures::TempFolder folder_;
    fs::path card_, dest_;
    _KOV_SRecDayItem item_;
    KOV_CQsfatDatareadGeneMgt family_;  // the first family's layout
    KOV_CRecBackupCopier copier_;
    wchar_t existing_[260];
    std::map<std::string, std::pair<std::string, int64_t>> before_;
};

TEST_F(Backup, CopiesTheSelectedFilesWithTheirTimesIntoTheCardLayout) {
    Answers answers;
    ASSERT_EQ(Copy(0, &answers), COPY_RESULT_OK);
    // All four folders are expected, although only NORMAL receives files in this run.
    for (const char* folder : {"EVSW", "EVGS", "NORMAL", "LOG"}) EXPECT_TRUE(fs::is_directory(dest_ / folder));
    for (int i = 0; i < 3; ++i) {
        const std::string name = "A000" + std::to_string(i + 1) + "_20260606100000.mp4";
        EXPECT_EQ(ReadFile(dest_ / "NORMAL" / name), ReadFile(card_ / "NORMAL" / name));
        EXPECT_EQ(WriteTime(dest_ / "NORMAL" / name), WriteTime(card_ / "NORMAL" / name));
    }
    EXPECT_FALSE(fs::exists(dest_ / "EVGS/B0001_20260606100030.mp4"));
    EXPECT_EQ(copier_.CreatedFiles().size(), 3u);
    // One answer per chunk: 1 + 3 + 1, KB done counted before each chunk.
    ASSERT_EQ(answers.seen.size(), 5u);
    // Sizes count in whole KB, rounded down: 2621447 bytes give 2560, and the 3000 bytes of A0001
    // already done give 2. The next call adds one full chunk of 1024 KB, and the call for A0003
    // comes after 2 + 2560.
    EXPECT_EQ(answers.seen[1], std::make_pair(2560, 2));
    EXPECT_EQ(answers.seen[2], std::make_pair(2560, 2 + 1024));
    EXPECT_EQ(answers.seen[4].second, 2 + 2560);
    EXPECT_TRUE(Leftovers().empty());
}

TEST_F(Backup, AnExistingDestinationIsNamedAndKeptUnlessOverwriteIsAsked) {
    fs::create_directories(dest_ / "NORMAL");
    fixtures::WriteFile(dest_ / "NORMAL/A0002_20260606100000.mp4", "older backup");
    // A0001 comes first in the list and is free at the destination, yet it is not copied: existing
    // files are looked for before the first copy starts.
    EXPECT_EQ(Copy(0), COPY_RESULT_EXISTS);
    EXPECT_EQ(Narrow(existing_), (dest_ / "NORMAL/A0002_20260606100000.mp4").string());
    EXPECT_EQ(ReadFile(dest_ / "NORMAL/A0002_20260606100000.mp4"), "older backup");
    EXPECT_FALSE(fs::exists(dest_ / "NORMAL/A0001_20260606100000.mp4"));  // nothing copied

    ASSERT_EQ(Copy(1), COPY_RESULT_OK);
    EXPECT_EQ(ReadFile(dest_ / "NORMAL/A0002_20260606100000.mp4"), ReadFile(card_ / "NORMAL/A0002_20260606100000.mp4"));
    // Taking the backup back removes only what it created.
    std::vector<std::pair<int, int>> removed;
    auto note = [](void* user, int count, int index) {
        static_cast<std::vector<std::pair<int, int>>*>(user)->emplace_back(count, index);
    };
    copier_.RemoveCreatedFiles(note, &removed);
    // The callback gets the total and an index counted from 1. The total is 2, not 3, because
    // A0002 replaced a file that was already there and so does not count as created.
    EXPECT_EQ(removed, (std::vector<std::pair<int, int>>{{2, 1}, {2, 2}}));
    EXPECT_TRUE(fs::exists(dest_ / "NORMAL/A0002_20260606100000.mp4"));
    EXPECT_FALSE(fs::exists(dest_ / "NORMAL/A0001_20260606100000.mp4"));
    EXPECT_FALSE(fs::exists(dest_ / "NORMAL/A0003_20260606100000.mp4"));
}

TEST_F(Backup, CancelInTheMiddleOfAFileLeavesNoPartOfIt) {
    // An older copy of the file being cancelled must survive whole.
    fs::create_directories(dest_ / "NORMAL");
    fixtures::WriteFile(dest_ / "NORMAL/A0002_20260606100000.mp4", "older backup");
    Answers answers;
    answers.cancelAt = 3;  // the second chunk of A0002
    EXPECT_EQ(Copy(1, &answers), COPY_RESULT_CANCELLED);
    // One chunk of the new A0002 had already gone through when the cancel came, so the older file
    // survives only if the copy is built elsewhere and takes its place when complete.
    EXPECT_EQ(ReadFile(dest_ / "NORMAL/A0002_20260606100000.mp4"), "older backup");
    EXPECT_TRUE(fs::exists(dest_ / "NORMAL/A0001_20260606100000.mp4"));
    EXPECT_FALSE(fs::exists(dest_ / "NORMAL/A0003_20260606100000.mp4"));
    EXPECT_TRUE(Leftovers().empty());
    // A file finished before the cancel stays on disk and in the list, so the caller can still
    // take it back; a null callback is accepted for that.
    ASSERT_EQ(copier_.CreatedFiles().size(), 1u);
    copier_.RemoveCreatedFiles(nullptr, nullptr);
    EXPECT_FALSE(fs::exists(dest_ / "NORMAL/A0001_20260606100000.mp4"));
    EXPECT_EQ(ReadFile(dest_ / "NORMAL/A0002_20260606100000.mp4"), "older backup");
    copier_.ClearCreatedFiles();
    EXPECT_TRUE(copier_.CreatedFiles().empty());
}

TEST_F(Backup, RefusedDestinations) {
    const fs::path inside = card_ / "NORMAL" / "backup";
    fs::create_directories(inside);
    // The folder name alone is under the usual 255-character limit of a file system, but with
    // "/NORMAL/" and a 24-character movie name the path passes 260 characters.
    const fs::path tooLong = dest_ / std::string(250, 'x');
    for (const fs::path& dest : {card_, inside, card_ / "NORMAL", tooLong}) {
        SCOPED_TRACE(dest.string());
        EXPECT_EQ(Copy(1, nullptr, &dest), COPY_RESULT_FAILED);
    }
    // Removing a folder that is not empty throws, so this also shows that nothing was copied into
    // it.
    fs::remove(inside);
    EXPECT_TRUE(copier_.CreatedFiles().empty());
    // A missing source fails without leaving a part behind.
    item_.files[0].path += L".gone";
    EXPECT_EQ(Copy(1), COPY_RESULT_FAILED);
    EXPECT_TRUE(Leftovers().empty());
    EXPECT_FALSE(fs::exists(dest_ / "NORMAL/A0001_20260606100000.mp4.gone"));
    // An item without files has nothing to do.
    _KOV_SRecDayItem empty;
    // Success comes even with a destination that does not exist and no buffer for an existing
    // name, so an empty item needs neither.
    EXPECT_EQ(copier_.CopySelected(family_, &empty, L"/nonexistent", 0, nullptr, 0, nullptr, nullptr), COPY_RESULT_OK);
}

}  // namespace
