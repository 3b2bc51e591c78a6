// The recorder's file names: the backup's and the image's log names, the
// first family's movie names, and the parts of paths they are read from.
#include "recording/recFileNames.h"

#include <gtest/gtest.h>

#include <climits>
#include <cwctype>

#include "scanTestCard.h"
#include "testSupport.h"

using namespace scantest;

namespace {

// The backup's log names (ParseMovieName) and the image's (ParseImageLogName).
TEST(LogNames, BackupAndImageLogNames) {
    using Rule = int (*)(const wchar_t*, _KOV_SDateTime*);
    const struct Case {
        Rule rule;
        const wchar_t* name;
        int number;
        _KOV_SDateTime time;
    } cases[] = {
        {ParseMovieName, L"20160606200000_0420.log", 420, {2016, 6, 6, 20, 0, 0}},
        {ParseMovieName, L"20161231235959_9999.LOG", 9999, {2016, 12, 31, 23, 59, 59}},
        {ParseMovieName, L"2016060620000_0420.log", -1, {}},  // 22 characters
        {ParseMovieName, L"20160606200000_0420.logx", -1, {}},
        {ParseMovieName, L"20160631200000_0420.log", -1, {}},  // 31 June
        {ParseMovieName, L"20160606200000_04x0.log", -1, {}},
        {ParseMovieName, L"", -1, {}},
        {ParseImageLogName, L"48C6A000.0A0", 420, {2016, 6, 6, 20, 0, 0}},
        {ParseImageLogName, L"48c6a000.0a0", 420, {2016, 6, 6, 20, 0, 0}},
        {ParseImageLogName, L"48C6A000.1x!", 75, {2016, 6, 6, 20, 0, 0}},  // a character outside the digits ends it
        {ParseImageLogName, L"5D8843C0.001", 1, {2026, 12, 8, 8, 30, 0}},
        {ParseImageLogName, L"48C6A000_0A0", -1, {}},
        {ParseImageLogName, L"48C6A00G.0A0", -1, {}},
        {ParseImageLogName, L"48C6A000.0A", -1, {}},
        {ParseImageLogName, L"48DFA000.0A0", -1, {}},  // day 31 of June
        {ParseImageLogName, L"48C6C000.0A0", -1, {}},  // hour 24
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.name));
        _KOV_SDateTime t;
        EXPECT_EQ(c.rule(c.name, &t), c.number);
        if (c.number >= 0) {
            EXPECT_EQ(t, c.time);
        }
    }
}

TEST(LogNames, Base42Counter) {
    EXPECT_EQ(DecodeBase42(L"&-@$%"), (((36 * 42 + 37) * 42 + 38) * 42 + 39) * 42 + 40);
    EXPECT_EQ(DecodeBase42(L"#"), 41);
    EXPECT_EQ(DecodeBase42(L"zZ"), 35 * 42 + 35);
    EXPECT_EQ(DecodeBase42(L""), 0);
    EXPECT_EQ(DecodeBase42(L"##########"), INT_MAX);  // saturates
}

struct NameCase {
    const wchar_t* name;
    int number;  // -1: refused
    int letter;
    int parking;  // of the parking form
    _KOV_SDateTime time;
};

TEST(SequencedMovieName, Table) {
    const NameCase cases[] = {
        {L"A0001_20160606120000.mp4", 1, 0, 0, {2016, 6, 6, 12, 0, 0}},
        {L"Z9999_20161231235959.mp4", 9999, 25, 0, {2016, 12, 31, 23, 59, 59}},
        {L"b0002_20160606120000.mp4", 2, 1, 0, {2016, 6, 6, 12, 0, 0}},  // a lower-case letter counts as upper
        {L"B0002_20160606120000_P.mp4", 2, 1, 1, {2016, 6, 6, 12, 0, 0}},
        {L"B0002_20160606120000_p.MP4", 2, 1, 1, {2016, 6, 6, 12, 0, 0}},
        {L"B0002_20160606120000_X.mp4", 2, 1, 0, {2016, 6, 6, 12, 0, 0}},  // 26 characters, not parking
        {L"A0001_20160229000000.mp4", 1, 0, 0, {2016, 2, 29, 0, 0, 0}},
        {L"A0001_20160631120000.mp4", -1, 0, 0, {}},  // 31 June
        {L"A0001_20150229000000.mp4", -1, 0, 0, {}},  // no leap day
        {L"A0001_20160606240000.mp4", -1, 0, 0, {}},
        {L"10001_20160606120000.mp4", -1, 0, 0, {}},  // no sequence letter
        {L"_0001_20160606120000.mp4", -1, 0, 0, {}},
        {L"A00x1_20160606120000.mp4", -1, 0, 0, {}},
        {L"A0001_2016060612000.mp4", -1, 0, 0, {}},      // 23 characters
        {L"A0001_20160606120000_P1.mp4", -1, 0, 0, {}},  // 27
        {L"", -1, 0, 0, {}},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(Narrow(c.name));
        _KOV_SDateTime t;
        int letter = -7, parking = -7;
        EXPECT_EQ(ParseSequencedMovieName(c.name, &t, &letter, &parking), c.number);
        if (c.number < 0) continue;
        EXPECT_EQ(letter, c.letter);
        EXPECT_EQ(parking, c.parking);
        EXPECT_EQ(t, c.time);
        EXPECT_EQ(ParseSequencedMovieName(c.name, &t, &letter), c.number);
    }
    EXPECT_EQ(ParseSequencedMovieName(nullptr, nullptr, nullptr), -1);
}

// The card letter is ASCII whatever the desktop's locale: letters that a
// locale folds onto A-Z (a dotless i, a long s) are no
// card letters.
TEST(SequencedMovieName, TheLetterIgnoresTheLocale) {
    DecimalCommaLocale locale;
    if (!locale.Active()) GTEST_SKIP() << "no decimal-comma locale installed";
    ASSERT_EQ(std::towupper(L'\u0131'), L'I');  // the fault this guards against needs the locale's folding
    for (const wchar_t* name : {L"\u0131"
                                L"0001_20160606120000.mp4",
                                L"\u017f"
                                L"0001_20160606120000.mp4",
                                L"\uff41"
                                L"0001_20160606120000.mp4"}) {
        int letter = -7;
        EXPECT_EQ(ParseSequencedMovieName(name, nullptr, &letter), -1) << static_cast<int>(name[0]);
        EXPECT_EQ(letter, -7);
    }
    int letter = -7;
    EXPECT_EQ(ParseSequencedMovieName(L"i0003_20160606120000.mp4", nullptr, &letter), 3);
    EXPECT_EQ(letter, 8);
}

TEST(PathParts, TailAndTrailingSeparator) {
    EXPECT_EQ(std::wstring(PathTail(L"D:\\NORMAL\\A0001.mp4")), L"A0001.mp4");
    EXPECT_EQ(std::wstring(PathTail(L"/card/LOG/x.log")), L"x.log");
    EXPECT_EQ(std::wstring(PathTail(L"plain")), L"plain");
    EXPECT_EQ(WithoutTrailingSeparator(L"/media/card/"), L"/media/card");
    EXPECT_EQ(WithoutTrailingSeparator(L"D:\\"), L"D:");
    EXPECT_EQ(WithoutTrailingSeparator(L"/media/card"), L"/media/card");
    EXPECT_EQ(WithoutTrailingSeparator(nullptr), L"");
}

}  // namespace
