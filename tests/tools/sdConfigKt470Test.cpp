/*
 * Exercises the recorder's settings classes against card folders built in a temporary directory.
 * Most tests write small ini files, let a config object load them, then check its answers, the
 * files a save leaves behind, or the error code of the exception thrown. Loading sets the baseline
 * that the unchanged check compares with; setters move the in-memory state away from it, and
 * saving writes that state out. Text comparisons are byte-exact, so key order and CRLF line ends
 * are part of what is tested. Output variables are preset to odd values so that a call that leaves
 * them untouched can be told from one that writes them.
 */
#include "tools/sdConfigKt470.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "runtime/exceptions.h"
#include "platform/fakeCardDevice.h"
#include "testSupport.h"

namespace fs = std::filesystem;

namespace {

// Gives each test its own temporary folder with an empty card folder inside. Things that must lie
// beside the card, such as the target of a link or a mount point, go directly in dir.
class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = temp_.Path();
        fs::create_directories(dir / "card");
        card = (dir / "card").string();
    }

    // Tests call this right after removing the config folder, so they rely on WriteFile creating
    // missing parent folders.
    void Put(const std::string& relative, const std::string& bytes) { WriteFile(fs::path(card) / relative, bytes); }
    // The tests count on a missing file reading as an empty string, so an expected "" also covers
    // "not there".
    std::string Get(const std::string& relative) { return ReadFile(fs::path(card) / relative); }
    bool Has(const std::string& relative) { return fs::exists(fs::path(card) / relative); }
    std::wstring Root() const { return Wide(card); }

    TempFolder temp_{"travisk-config-"};

    fs::path dir;
    std::string card;
};

// What a save writes when no settings were loaded: 17 keys in the writer's fixed order. Changing a
// default or the order in the writer means changing this text too.
constexpr const char* kDefaults =
    "[SET]\r\nRESOLUTION=0\r\nFPS=108000\r\nRECAUDIO=1\r\nTRIGGERSOUND=1\r\nNORMALOVERWRITE=1\r\n"
    "RECSWOVERWRITE=1\r\nGSNROVERWRITE=1\r\nLCDAUTOOFF=0\r\nACCSEN=1\r\nCSACCSENX=10\r\nCSACCSENY=10\r\n"
    "CSACCSENZ=10\r\nSDSPACENORMAL=0\r\nSDSPACESECURITY=0\r\nSDSPACEEVGS=0\r\nSDSPACERECSW=0\r\nSECRECMODE=0\r\n";

// Builds the saved text for a file that sets resolution and frame rate and leaves the other 15
// keys at 0. If rest names one of those keys, that key gets 7 instead: Expected("2", "0",
// "ACCSEN") differs from the all-zero rest only in ACCSEN=7. With the empty default no key
// matches.
std::string Expected(const std::string& resolution, const std::string& fps, const std::string& rest = "") {
    std::string s = "[SET]\r\nRESOLUTION=" + resolution + "\r\nFPS=" + fps + "\r\n";
    const char* others[] = {"RECAUDIO",      "TRIGGERSOUND",    "NORMALOVERWRITE", "RECSWOVERWRITE", "GSNROVERWRITE",
                            "LCDAUTOOFF",    "ACCSEN",          "CSACCSENX",       "CSACCSENY",      "CSACCSENZ",
                            "SDSPACENORMAL", "SDSPACESECURITY", "SDSPACEEVGS",     "SDSPACERECSW",   "SECRECMODE"};
    for (const char* key : others) s += std::string(key) + "=" + (rest == key ? "7" : "0") + "\r\n";
    return s;
}

// Covers which file is chosen and how its text is parsed. Keys absent from a non-empty file become
// 0, not their defaults; defaults apply only with no file or an empty one. The two files are not
// merged, the last of repeated keys wins, and a key matches by its beginning, so RESOLUTIONS=2
// sets RESOLUTION to 2. Text without the [SET] header still counts as loaded, though nothing is
// taken from it.
TEST_F(ConfigTest, SettingsFilesOnTheCard) {
    struct Case {
        const char* what;
        const char* pcset;   // null: no file
        const char* dvrset;  // null: no file
        int loaded;
        std::string saved;
    } cases[] = {
        {"two keys, the rest 0", "[SET]\r\nRESOLUTION=1\r\nFPS=54000\r\n", nullptr, 1, Expected("1", "54000")},
        {"older file name", nullptr, "[SET]\r\nRESOLUTION=2\r\nFPS=36000\r\n", 1, Expected("2", "36000")},
        {"pcset.ini wins", "[SET]\r\nFPS=18000\r\n", "[SET]\r\nFPS=54000\r\n", 1, Expected("0", "18000")},
        {"neither: defaults", nullptr, nullptr, 0, kDefaults},
        {"empty file: defaults", "", nullptr, 0, kDefaults},
        {"repeated key", "[SET]\r\nFPS=54000\r\nFPS=36000\r\n", nullptr, 1, Expected("0", "36000")},
        {"prefix key", "[SET]\r\nACCSEN_X=7\r\nRESOLUTIONS=2\r\n", nullptr, 1, Expected("2", "0", "ACCSEN")},
        {"no header: nothing taken", "RESOLUTION=1\r\n", nullptr, 1, Expected("0", "0")},
    };
    for (const Case& c : cases) {
        // Clears the previous case's files; a leftover pcset.ini would win over the dvrset.ini of
        // the next case.
        fs::remove_all(fs::path(card) / "config");
        if (c.pcset) Put("config/pcset.ini", c.pcset);
        if (c.dvrset) Put("config/dvrset.ini", c.dvrset);
        KOV_CConfigKt470 config(Root().c_str());
        config.Load();
        EXPECT_EQ(config.IsLoaded(), c.loaded) << c.what;
        // Unchanged means equal to what the load produced, so this holds even when the defaults
        // were filled in.
        EXPECT_EQ(config.IsUnchanged(), 1) << c.what;
        // The folder goes away after loading, so the save has to create it again and write purely
        // from memory.
        fs::remove_all(fs::path(card) / "config");
        config.Save();
        // The result lands in pcset.ini even if the settings came from dvrset.ini.
        EXPECT_EQ(Get("config/pcset.ini"), c.saved) << c.what;
        EXPECT_FALSE(Has("config/time.ini")) << c.what;
        // Exactly one entry may remain, which must be pcset.ini.
        EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(card) / "config"), fs::directory_iterator()), 1)
            << c.what << ": no temporary file is left";
    }
}

// The clock is taken only from under [SET], only when a line end follows the value (LF alone is
// enough), and only if it is a real date and time. 2024.02.31 has the right shape and is still
// refused.
TEST_F(ConfigTest, ClockSetting) {
    struct Case {
        const char* what;
        const char* text;
        int set;
    } cases[] = {
        {"with line end", "[SET]\r\nLOCALTIME=2024.01.02;03:04:05\r\n", 1},
        {"LF line end", "[SET]\nLOCALTIME=2024.01.02;03:04:05\n", 1},
        {"value is the last text", "[SET]\r\nLOCALTIME=2024.01.02;03:04:05", 0},
        {"other header", "[INFO]\r\nLOCALTIME=2024.01.02;03:04:05\r\n", 0},
        {"damaged: no digits", "[SET]\r\nLOCALTIME=garbage-garbage-garb\r\n", 0},
        {"damaged: 31 February", "[SET]\r\nLOCALTIME=2024.02.31;03:04:05\r\n", 0},
        {"damaged: hour 25", "[SET]\r\nLOCALTIME=2024.01.02;25:04:05\r\n", 0},
    };
    // The clock is read only when a settings file exists, so this bare header is enough to let
    // time.ini be considered.
    Put("config/pcset.ini", "[SET]\r\n");
    for (const Case& c : cases) {
        Put("config/time.ini", c.text);
        KOV_CConfigKt470 config(Root().c_str());
        config.Load();
        _KOV_SConfigDateTime t{};
        // Neither 0 nor 1, so the check below proves that GetDateTime wrote the flag itself in
        // both outcomes.
        t.set = 5;
        config.GetDateTime(CFG_ITEM_DATE_TIME, &t);
        EXPECT_EQ(t.set, c.set) << c.what;
        if (c.set) {
            EXPECT_EQ(t.value, (_KOV_SDateTime{2024, 1, 2, 3, 4, 5})) << c.what;
        }
        // Asking for an item that is not the clock must clear the flag, even if the call before
        // had just set it to 1.
        config.GetDateTime(CFG_ITEM_RESOLUTION, &t);
        EXPECT_EQ(t.set, 0);
    }
    // A damaged clock is never written back to the card as a clock.
    Put("config/time.ini", "[SET]\r\nLOCALTIME=garbage-garbage-garb\r\n");
    {
        KOV_CConfigKt470 config(Root().c_str());
        config.Load();
        config.Save();
        // The save does more than skip the clock: it removes the damaged time.ini already on the
        // card.
        EXPECT_FALSE(Has("config/time.ini"));
    }
    // Without a settings file the clock is not read either.
    fs::remove(fs::path(card) / "config/pcset.ini");
    // Uses the text that was accepted above, so the missing settings file is the only reason left
    // for the clock to be unset.
    Put("config/time.ini", cases[0].text);
    KOV_CConfigKt470 config(Root().c_str());
    config.Load();
    _KOV_SConfigDateTime t{};
    config.GetDateTime(CFG_ITEM_DATE_TIME, &t);
    EXPECT_EQ(t.set, 0);
}

// The recorder writes its file names in upper case; a copy of the card on a
// case-sensitive file system keeps them so.
TEST_F(ConfigTest, UpperCaseNamesAreFoundAndWrittenBackInPlace) {
    Put("CONFIG/PCSET.INI", "[SET]\r\nRESOLUTION=2\r\nFPS=36000\r\n");
    Put("CONFIG/TIME.INI", "[SET]\r\nLOCALTIME=2024.01.02;03:04:05\r\n");
    Put("CONFIG/VERSION.INI", "[INFO]\r\nVERSION=1.23\r\n");
    KOV_CConfigKt470 config(Root().c_str());
    config.Load();
    EXPECT_EQ(config.IsLoaded(), 1);
    int row = -1;
    // For a choice item GetValue yields the row index, not the stored number.
    config.GetValue(CFG_ITEM_RESOLUTION, &row);
    EXPECT_EQ(row, 1);  // the row of value 2
    _KOV_SConfigDateTime clock{};
    config.GetDateTime(CFG_ITEM_DATE_TIME, &clock);
    EXPECT_EQ(clock.set, 1);
    char version[16];
    EXPECT_EQ(config.ReadVersion(version, sizeof version), 4);

    // Changes one key so that the comparison below shows the existing upper-case file was really
    // rewritten.
    config.SetRangeValue(CFG_ITEM_CSACCSENX, 7);
    config.Save();
    EXPECT_EQ(Get("CONFIG/PCSET.INI"), Expected("2", "36000", "CSACCSENX"));
    // Clearing the flag and saving must delete TIME.INI under its upper-case name.
    clock.set = 0;
    config.SetDateTime(CFG_ITEM_DATE_TIME, &clock);
    config.Save();
    std::vector<std::string> names;
    // Lists the whole card, so a second lower-case config folder or a leftover temporary file
    // would show up as an extra name. Sorting is needed because directory iteration has no defined
    // order.
    for (const auto& e : fs::recursive_directory_iterator(card)) names.push_back(fs::relative(e.path(), card).string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"CONFIG", "CONFIG/PCSET.INI", "CONFIG/VERSION.INI"}));
}

// The input already has the writer's key order and line ends, so loading and saving without a
// change must reproduce both files byte for byte.
TEST_F(ConfigTest, ByteExactRoundTrip) {
    const std::string pcset =
        "[SET]\r\nRESOLUTION=2\r\nFPS=54000\r\nRECAUDIO=0\r\nTRIGGERSOUND=1\r\nNORMALOVERWRITE=0\r\n"
        "RECSWOVERWRITE=1\r\nGSNROVERWRITE=0\r\nLCDAUTOOFF=180\r\nACCSEN=1\r\nCSACCSENX=5\r\nCSACCSENY=40\r\n"
        "CSACCSENZ=12\r\nSDSPACENORMAL=60\r\nSDSPACESECURITY=15\r\nSDSPACEEVGS=20\r\nSDSPACERECSW=5\r\nSECRECMODE=1\r\n";
    const std::string time = "[SET]\r\nLOCALTIME=2026.12.10;05:41:41\r\n";
    Put("config/pcset.ini", pcset);
    Put("config/time.ini", time);
    KOV_CConfigKt470 config(Root().c_str());
    config.Load();
    config.Save();
    EXPECT_EQ(Get("config/pcset.ini"), pcset);
    EXPECT_EQ(Get("config/time.ini"), time);

    // A cleared clock removes time.ini.
    _KOV_SConfigDateTime none{};
    config.SetDateTime(CFG_ITEM_DATE_TIME, &none);
    // The clock takes part in the change check just like the settings.
    EXPECT_EQ(config.IsUnchanged(), 0);
    config.Save();
    EXPECT_FALSE(Has("config/time.ini"));
    EXPECT_EQ(Get("config/pcset.ini"), pcset);
}

// Covers the three kinds of item: choices, addressed by row; ranges, with limits and a step; and
// the space shares. The file holds one value that no row has (RECAUDIO=5) and a security share
// while the security mode is 0, to reach both special cases.
TEST_F(ConfigTest, ChoicesRangesAndValues) {
    Put("config/pcset.ini",
        "[SET]\r\nRESOLUTION=1\r\nFPS=54000\r\nLCDAUTOOFF=180\r\nRECAUDIO=5\r\n"
        "CSACCSENY=25\r\nSDSPACENORMAL=60\r\nSDSPACESECURITY=15\r\nSDSPACEEVGS=20\r\n"
        "SDSPACERECSW=5\r\nSECRECMODE=0\r\n");
    KOV_CConfigKt470 config(Root().c_str());
    config.Load();
    const _KOV_SConfigChoice* row = nullptr;
    int current = 9;

    // RESOLUTION has rows 0 to 3, so row 4 is past the end: the call returns -1 and still resets
    // current from 9 to 0.
    EXPECT_EQ(config.GetChoice(CFG_ITEM_RESOLUTION, 4, &row, &current), -1);
    EXPECT_EQ(current, 0);
    EXPECT_EQ(config.GetChoice(CFG_ITEM_ACCSEN, 2, &row, &current), -1);
    // A range item has no rows at all, so even row 0 is refused.
    EXPECT_EQ(config.GetChoice(CFG_ITEM_CSACCSENX, 0, &row, &current), -1);
    ASSERT_EQ(config.GetChoice(CFG_ITEM_LCDAUTOOFF, 3, &row, &current), 0);
    EXPECT_EQ(row->textId, 106);
    EXPECT_EQ(row->value, 180);
    // The file has LCDAUTOOFF=180 and row 3 holds 180, so this row is the current one.
    EXPECT_EQ(current, 1);
    ASSERT_EQ(config.GetChoice(CFG_ITEM_RESOLUTION, 2, &row, &current), 0);
    EXPECT_EQ(row->value, 1);
    EXPECT_EQ(current, 1);
    // A value no row holds: no current row, and the default row's index.
    for (int r = 0; r < 2; ++r) {
        ASSERT_EQ(config.GetChoice(CFG_ITEM_RECAUDIO, r, &row, &current), 0);
        EXPECT_EQ(current, 0);
    }

    // Expected answers of GetValue: result tells whether the id is known, value what ends up in
    // the output. The clock and CSACCSENY are known but leave the output at -99, since they have
    // their own getters. Choices give rows: FPS=54000 is row 1. RECAUDIO=5 fits no row and falls
    // back to default row 0. SDSPACESECURITY gives 0 despite the 15 in the file, because
    // SECRECMODE is 0.
    struct ValueCase {
        int id;
        int result;
        int value;
    } values[] = {
        {CFG_ITEM_RESOLUTION, 1, 2},
        {CFG_ITEM_FPS, 1, 1},
        {CFG_ITEM_LCDAUTOOFF, 1, 3},
        {CFG_ITEM_RECAUDIO, 1, 0},
        {CFG_ITEM_SDSPACELOG, 1, 168},
        {CFG_ITEM_SDSPACENORMAL, 1, 60},
        {CFG_ITEM_SDSPACERECSW, 1, 5},
        {CFG_ITEM_SDSPACEEVGS, 1, 20},
        {CFG_ITEM_SDSPACESECURITY, 1, 0},
        {CFG_ITEM_DATE_TIME, 1, -99},
        {CFG_ITEM_CSACCSENY, 1, -99},
        {4, 0, -99},
        {99, 0, -99},
    };
    for (const ValueCase& v : values) {
        int out = -99;
        EXPECT_EQ(config.GetValue(v.id, &out), v.result) << v.id;
        EXPECT_EQ(out, v.value) << v.id;
    }

    _KOV_SConfigRange range{-1, -1, -1, -1};
    // GetRange returns the current value, here the 25 from the file, and fills in the limits, step
    // and default.
    EXPECT_EQ(config.GetRange(CFG_ITEM_CSACCSENY, &range), 25);
    EXPECT_EQ(range.min, 5);
    EXPECT_EQ(range.max, 40);
    EXPECT_EQ(range.step, 1);
    EXPECT_EQ(range.def, 10);
    range = {-1, -1, -1, -1};
    // An item without a range gets the neutral answer: value 50 within 0 to 100. The step is not
    // written and keeps its -1.
    EXPECT_EQ(config.GetRange(CFG_ITEM_FPS, &range), 50);
    EXPECT_EQ(range.min, 0);
    EXPECT_EQ(range.max, 100);
    EXPECT_EQ(range.step, -1);

    // Unlike GetValue, GetDefaultValue also answers for a range item (10 for CSACCSENZ) and for
    // the clock (0). For SDSPACELOG it returns 0 and leaves the output alone.
    struct DefaultCase {
        int id;
        int result;
        int value;
    } defaults[] = {{CFG_ITEM_RESOLUTION, 1, 3},
                    {CFG_ITEM_FPS, 1, 0},
                    {CFG_ITEM_DATE_TIME, 1, 0},
                    {CFG_ITEM_CSACCSENZ, 1, 10},
                    {CFG_ITEM_SDSPACELOG, 0, -99}};
    for (const DefaultCase& d : defaults) {
        int out = -99;
        EXPECT_EQ(config.GetDefaultValue(d.id, &out), d.result) << d.id;
        EXPECT_EQ(out, d.value) << d.id;
    }
    EXPECT_EQ(config.GetDefaultChoice(CFG_ITEM_RESOLUTION), 3);
    EXPECT_EQ(config.GetDefaultChoice(CFG_ITEM_ACCSEN), 0);
    EXPECT_EQ(config.GetDefaultRangeValue(CFG_ITEM_CSACCSENX), 10);
    EXPECT_EQ(config.GetDefaultRangeValue(CFG_ITEM_FPS), 0);
    // The test card's path starts with a slash, and that character serves as the drive letter.
    EXPECT_EQ(config.GetDriveLetter(), L'/');
    EXPECT_EQ(config.IsSupportedModel(), 1);
    EXPECT_EQ(config.NeedsCardInit(), 0);

    // Changes, and changing back.
    EXPECT_EQ(config.IsUnchanged(), 1);
    // SetChoice takes a row obtained from GetChoice, so each change fetches its row first.
    ASSERT_EQ(config.GetChoice(CFG_ITEM_FPS, 0, &row, &current), 0);
    config.SetChoice(CFG_ITEM_FPS, row);
    config.SetRangeValue(CFG_ITEM_CSACCSENY, 30);
    EXPECT_EQ(config.IsUnchanged(), 0);
    ASSERT_EQ(config.GetChoice(CFG_ITEM_FPS, 1, &row, &current), 0);
    config.SetChoice(CFG_ITEM_FPS, row);
    // Both values are now back to what was loaded, FPS at row 1 and CSACCSENY at 25. The check
    // compares values; a mere "was touched" flag would fail here.
    config.SetRangeValue(CFG_ITEM_CSACCSENY, 25);
    config.SetChoice(CFG_ITEM_SDSPACENORMAL, row);  // not a choice: ignored
    EXPECT_EQ(config.IsUnchanged(), 1);

    // The security share counts only in security mode.
    Put("config/pcset.ini", "[SET]\r\nSDSPACESECURITY=15\r\nSECRECMODE=2\r\n");
    // Loading again on the same object replaces the earlier settings. With SECRECMODE=2 the stored
    // share of 15 is reported, where mode 0 gave 0.
    config.Load();
    int out = 0;
    EXPECT_EQ(config.GetValue(CFG_ITEM_SDSPACESECURITY, &out), 1);
    EXPECT_EQ(out, 15);
}

// Answers of the interface's own operations, for a model that adds nothing.
class BareConfig : public KOV_CConfigCommon {
public:
    void Load() override {}
    void LoadFrom(const wchar_t*) override {}
    void Save() override {}
    void SaveTo(const wchar_t*) override {}
};

// The base class treats each item as unknown: it refuses rows, returns 0 for values without
// touching the output, and clears the clock flag. Its range answer sets only min and max, so step
// and def keep the 3 and 4 given here.
TEST(ConfigCommon, BaseAnswersAsForAnUnknownSetting) {
    BareConfig config;
    const _KOV_SConfigChoice* row = nullptr;
    int current = 7, out = -5;
    EXPECT_EQ(config.GetChoice(CFG_ITEM_RESOLUTION, 0, &row, &current), -1);
    EXPECT_EQ(current, 0);
    _KOV_SConfigRange range{1, 2, 3, 4};
    EXPECT_EQ(config.GetRange(CFG_ITEM_CSACCSENX, &range), 50);
    EXPECT_EQ(range.min, 0);
    EXPECT_EQ(range.max, 100);
    EXPECT_EQ(range.step, 3);
    EXPECT_EQ(range.def, 4);
    EXPECT_EQ(config.GetValue(CFG_ITEM_RESOLUTION, &out), 0);
    EXPECT_EQ(config.GetDefaultValue(CFG_ITEM_RESOLUTION, &out), 0);
    EXPECT_EQ(out, -5);
    _KOV_SConfigDateTime t{1, {}};
    config.GetDateTime(CFG_ITEM_DATE_TIME, &t);
    EXPECT_EQ(t.set, 0);
    EXPECT_EQ(config.GetDriveLetter(), L' ');
    EXPECT_EQ(config.IsSupportedModel(), 1);
    EXPECT_EQ(config.IsUnchanged(), 1);
    EXPECT_EQ(config.IsCardReady(), 0);
    EXPECT_EQ(config.IsLoaded(), 0);
    char version[8];
    EXPECT_EQ(config.ReadVersion(version, 8), 0);
}

// ReadVersion returns the number of characters it copied, not the full length, and returns 0 when
// there is no version file or no root.
TEST_F(ConfigTest, Version) {
    KOV_CConfigKt470 config(Root().c_str());
    char buffer[16] = "x";
    EXPECT_EQ(config.ReadVersion(buffer, 16), 0);
    Put("config/Version.ini", "[INFO]\r\nVERSION=V1.2\r\n");
    // A buffer of 4 holds three characters and the terminator, so V1.2 is cut to "V1." and 3 is
    // returned.
    EXPECT_EQ(config.ReadVersion(buffer, 4), 3);
    EXPECT_STREQ(buffer, "V1.");
    EXPECT_EQ(config.ReadVersion(buffer, 16), 4);
    EXPECT_STREQ(buffer, "V1.2");
    KOV_CConfigKt470 none(L"");
    EXPECT_EQ(none.ReadVersion(buffer, 16), 0);
}

// Constructing with an unusable root does not throw; the error comes with the first operation.
// Loading and saving report a state error, while deleting data reports the missing root. The plain
// queries answer with a blank drive letter and "not ready".
TEST_F(ConfigTest, NoRootAndOverLongRoots) {
    // A path with a 300-character last part must be refused in the same way as an empty one.
    std::wstring longRoot = Root() + L"/" + std::wstring(300, L'a');
    for (const wchar_t* root : {L"", longRoot.c_str()}) {
        KOV_CConfigKt470 config(root);
        // Member pointers let both operations run through the same check.
        for (auto call : {&KOV_CConfigKt470::Load, &KOV_CConfigKt470::Save}) {
            try {
                (config.*call)();
                // Reached only if the call returned normally. It records a failure and lets the
                // loops go on to the remaining roots and calls.
                ADD_FAILURE() << "no exception";
            } catch (const KOV_EConfigException& e) {
                EXPECT_EQ(e.Code(), CONFIG_ERR_STATE);
            }
        }
        try {
            config.StartDeleteData(0, nullptr, nullptr, nullptr);
            ADD_FAILURE() << "no exception";
        } catch (const KOV_EConfigException& e) {
            EXPECT_EQ(e.Code(), CONFIG_ERR_NO_ROOT);
        }
        EXPECT_EQ(config.GetDriveLetter(), L' ');
        EXPECT_EQ(config.IsCardReady(), 0);
    }
}

TEST_F(ConfigTest, SaveFailuresAreReported) {
    // A folder named like the settings file cannot be replaced.
    fs::create_directories(fs::path(card) / "config/pcset.ini");
    KOV_CConfigKt470 config(Root().c_str());
    // The folder in place of the file does not make loading throw; only the save reports it.
    config.Load();
    try {
        config.Save();
        ADD_FAILURE() << "no exception";
    } catch (const KOV_EConfigException& e) {
        EXPECT_EQ(e.Code(), CONFIG_ERR_IO);
    }
    // A link that leads the config folder off the card.
    fs::remove_all(fs::path(card) / "config");
    fs::create_directories(dir / "outside");
    // Following this link would write the settings outside the card, so the save must fail
    // instead.
    fs::create_directory_symlink(dir / "outside", fs::path(card) / "config");
    try {
        config.Save();
        ADD_FAILURE() << "no exception";
    } catch (const KOV_EConfigException& e) {
        EXPECT_EQ(e.Code(), CONFIG_ERR_IO);
    }
    // The error alone is not enough: nothing may have been written through the link before it was
    // raised.
    EXPECT_TRUE(fs::is_empty(dir / "outside"));
}

TEST_F(ConfigTest, WriteProtectedCard) {
    fs::create_directories(dir / "ro");
    // Mounting needs privileges that a test run may lack, hence the skip. A real read-only mount
    // is used because removing write permission leads to a different error, as the next test
    // shows.
    if (mount("tmpfs", (dir / "ro").c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a read-only file system here";
    KOV_CConfigKt470 config(Wide((dir / "ro").string()).c_str());
    config.Load();
    int code = -1;
    try {
        config.Save();
    } catch (const KOV_EConfigException& e) {
        code = e.Code();
    }
    EXPECT_EQ(code, CONFIG_ERR_WRITE_PROTECTED);
    // Job 0 starts the card initialisation, job 1 the deletion. Both must throw from the start
    // call itself.
    for (int job = 0; job < 2; ++job) {
        code = -1;
        try {
            if (job == 0) config.StartCardInit(nullptr, 1, nullptr, nullptr, nullptr);
            else config.StartDeleteData(1, nullptr, nullptr, nullptr);
        } catch (const KOV_EConfigException& e) {
            code = e.Code();
        }
        EXPECT_EQ(code, CONFIG_ERR_WRITE_PROTECTED) << job;
    }
    // The mount has to go before the fixture removes its temporary folder. The checks above use
    // EXPECT rather than ASSERT, so a failed one still reaches this line.
    umount((dir / "ro").c_str());
}

// A card whose folders this user may not write is no write-protected card:
// the error says so and names the folder, and nothing on the card changes.
TEST_F(ConfigTest, FoldersTheUserMayNotWrite) {
    // The unprivileged user must be able to pass through this folder, or the card could not be
    // reached at all.
    fs::permissions(dir, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    struct Case {
        const char* what;
        bool withConfig;  // the card has its config folder
        // The folder a save is expected to name: the config folder if it exists, otherwise the
        // card itself, where that folder would have to be created.
        std::string denied;
    } cases[] = {
        {"settings file", true, card + "/config"},
        {"config folder", false, card},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(fs::path(card) / "config");
        if (c.withConfig) Put("config/pcset.ini", kDefaults);
        SetTreeWritable(card, false);
        int save = -1, remove = -1;
        std::string savedIn, removedIn;
        {
            // The block limits this guard to the calls under test. It ends before the permissions
            // are restored and the card is inspected.
            AsUnprivilegedUser user;
            if (!user.Active()) GTEST_SKIP() << user.Reason();
            KOV_CConfigKt470 config(Root().c_str());
            config.Load();
            // Makes the settings differ from the 10 on the card, so a save that wrongly went
            // through would show in the file comparison.
            config.SetRangeValue(CFG_ITEM_CSACCSENX, 20);
            try {
                config.Save();
            } catch (const KOV_EConfigException& e) {
                save = e.Code();
                // Read straight after the exception, because the deletion below can name another
                // folder and config does not outlive the block.
                savedIn = config.DeniedFolder();
            }
            try {
                config.StartDeleteData(1, nullptr, nullptr, nullptr);
            } catch (const KOV_EConfigException& e) {
                remove = e.Code();
                removedIn = config.DeniedFolder();
            }
        }
        SetTreeWritable(card, true);
        EXPECT_EQ(save, CONFIG_ERR_ACCESS_DENIED);
        EXPECT_EQ(savedIn, c.denied);
        EXPECT_EQ(remove, CONFIG_ERR_ACCESS_DENIED);
        // Deleting needs write access to the card's top folder, so that is the one named in both
        // cases, whatever folder the save reported.
        EXPECT_EQ(removedIn, card);
        // Without a config folder there is no file, and the read gives the empty string.
        EXPECT_EQ(Get("config/pcset.ini"), c.withConfig ? kDefaults : "");
        EXPECT_EQ(Has("config"), c.withConfig);
    }
}

// The factory hands ownership to the caller's holder and only creates the object: nothing is
// loaded yet, and the drive letter comes from the root text alone.
TEST(CreateConfig, MakesTheModelsConfiguration) {
    std::unique_ptr<KOV_CConfigCommon> holder;
    CreateConfig(holder, L"/media/card");
    ASSERT_TRUE(holder);
    EXPECT_NE(dynamic_cast<KOV_CConfigKt470*>(holder.get()), nullptr);
    EXPECT_EQ(holder->IsLoaded(), 0);
    EXPECT_EQ(holder->GetDriveLetter(), L'/');
}

}  // namespace
