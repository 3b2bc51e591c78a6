/*
 * Checks the functions that turn the card's small text files into settings, a clock value and a
 * version string, and those that write the first two back. The parsers work on text already in
 * memory, and ReadCardTextFile supplies it with CR LF turned into LF, so they are tested with
 * several kinds of line end. The tables pin down how forgiving each parser is, and the writers are
 * held to exact bytes.
 */
#include "tools/cardSettingsFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "runtime/exceptions.h"
#include "testSupport.h"

namespace {

_KOV_SKt470Settings Parsed(const std::string& text) {
    // Starts from zeros, so a key that the text doesn't name reads as 0 in the tables below.
    _KOV_SKt470Settings s{};
    ParseSettingsText(text, &s);
    return s;
}

TEST(CardSettingsText, KeysAreTakenAsTheRecorderWritesThem) {
    // Covers the reading rules one at a time. The text has to begin with [SET]; after that a line
    // counts if it starts with a key name, so RECAUDIOX=1 sets recAudio to 1. A number too large
    // for int becomes 2147483647, and an empty value gives 0 without looking at the following
    // line.
    struct Case {
        const char* what;
        const char* text;
        int resolution, fps, recAudio, csAccSenX, secRecMode;
    } cases[] = {
        {"two keys, the rest 0", "[SET]\r\nRESOLUTION=1\r\nFPS=54000\r\n", 1, 54000, 0, 0, 0},
        {"LF only", "[SET]\nRESOLUTION=2\nFPS=36000\n", 2, 36000, 0, 0, 0},
        {"no header takes nothing", "RESOLUTION=1\r\nFPS=54000\r\n", 0, 0, 0, 0, 0},
        {"header not first", "\r\n[SET]\r\nRESOLUTION=1\r\n", 0, 0, 0, 0, 0},
        {"repeated key keeps the later value", "[SET]\r\nFPS=54000\r\nFPS=18000\r\n", 0, 18000, 0, 0, 0},
        {"a line that begins with a key matches it", "[SET]\r\nRECAUDIOX=1\r\n", 0, 0, 1, 0, 0},
        {"unknown keys are ignored", "[SET]\r\nFOO=5\r\nBAR=7\r\nCSACCSENX=25\r\n", 0, 0, 0, 25, 0},
        {"last line without line end", "[SET]\r\nSECRECMODE=3", 0, 0, 0, 0, 3},
        {"negative and blanks", "[SET]\r\nCSACCSENX= -4\r\n", 0, 0, 0, -4, 0},
        {"empty value does not reach the next line", "[SET]\r\nFPS=\r\n54000\r\n", 0, 0, 0, 0, 0},
        {"huge values saturate", "[SET]\r\nFPS=99999999999999999999\r\n", 0, 2147483647, 0, 0, 0},
        {"CR-only line ends", "[SET]\rRESOLUTION=3\rFPS=5\r", 3, 5, 0, 0, 0},
    };
    for (const Case& c : cases) {
        _KOV_SKt470Settings s = Parsed(c.text);
        EXPECT_EQ(s.resolution, c.resolution) << c.what;
        EXPECT_EQ(s.fps, c.fps) << c.what;
        EXPECT_EQ(s.recAudio, c.recAudio) << c.what;
        EXPECT_EQ(s.csAccSenX, c.csAccSenX) << c.what;
        EXPECT_EQ(s.secRecMode, c.secRecMode) << c.what;
    }
}

TEST(CardSettingsText, WritesEveryKeyInTheRecordersOrder) {
    _KOV_SKt470Settings s{};
    // All seventeen values differ, so two fields swapped in the writer or the parser would show.
    // The -15 at the end covers the sign.
    s.resolution = 1;
    s.fps = 54000;
    s.recAudio = 2;
    s.triggerSound = 3;
    s.lcdAutoOff = 30;
    s.normalOverwrite = 4;
    s.recswOverwrite = 5;
    s.gsnrOverwrite = 6;
    s.accSen = 7;
    s.csAccSenX = 8;
    s.csAccSenY = 9;
    s.csAccSenZ = 10;
    s.sdSpaceNormal = 11;
    s.sdSpaceSecurity = 12;
    s.sdSpaceEvgs = 13;
    s.sdSpaceRecsw = 14;
    s.secRecMode = -15;
    const std::string text = FormatSettingsText(s);
    EXPECT_EQ(text,
              "[SET]\r\nRESOLUTION=1\r\nFPS=54000\r\nRECAUDIO=2\r\nTRIGGERSOUND=3\r\nNORMALOVERWRITE=4\r\n"
              "RECSWOVERWRITE=5\r\nGSNROVERWRITE=6\r\nLCDAUTOOFF=30\r\nACCSEN=7\r\nCSACCSENX=8\r\nCSACCSENY=9\r\n"
              "CSACCSENZ=10\r\nSDSPACENORMAL=11\r\nSDSPACESECURITY=12\r\nSDSPACEEVGS=13\r\nSDSPACERECSW=14\r\n"
              "SECRECMODE=-15\r\n");
    // Reading the text back and writing it again checks that the parser and the writer agree on
    // all keys.
    EXPECT_TRUE(SameSettings(Parsed(text), s));
    EXPECT_EQ(FormatSettingsText(Parsed(text)), text);
}

TEST(CardSettingsText, Clock) {
    // The value has 19 characters and needs one more after it: 2024.01.02;03:04:05 followed by LF
    // is taken, while the same value at the very end of the text is not. The header needs no line
    // end of its own, and a month of 13 or a second of 60 is refused.
    struct Case {
        const char* what;
        const char* text;
        bool set;
    } cases[] = {
        {"value with line end (as read: LF)", "[SET]\nLOCALTIME=2024.01.02;03:04:05\n", true},
        {"value as the last text", "[SET]\nLOCALTIME=2024.01.02;03:04:05", false},
        {"no header", "LOCALTIME=2024.01.02;03:04:05\n", false},
        {"other key", "[SET]\nCLOCK=2024.01.02;03:04:05\n", false},
        {"header without line end", "[SET]LOCALTIME=2024.01.02;03:04:05\n", true},
        {"no date-time in 20 characters", "[SET]\nLOCALTIME=abcdefghijklmnopqrst\n", false},
        {"month 13", "[SET]\nLOCALTIME=2024.13.02;03:04:05\n", false},
        {"second 60", "[SET]\nLOCALTIME=2024.01.02;03:04:60\n", false},
    };
    for (const Case& c : cases) {
        _KOV_SDateTime t{};
        EXPECT_EQ(ParseClockText(c.text, &t), c.set) << c.what;
        if (c.set) {
            EXPECT_EQ(t, (_KOV_SDateTime{2024, 1, 2, 3, 4, 5})) << c.what;
        }
    }
    // One-digit parts are padded to two, so month 1 is written as 01.
    EXPECT_EQ(FormatClockText({2024, 1, 2, 3, 4, 5}), "[SET]\r\nLOCALTIME=2024.01.02;03:04:05\r\n");
}

TEST(CardSettingsText, Version) {
    struct Case {
        const char* text;
        int size;
        int result;
        const char* version;
    } cases[] = {
        {"[INFO]\r\nVERSION=1.23\r\n", 32, 4, "1.23"},
        {"[INFO]\nVERSION=1.23", 32, 4, "1.23"},
        {"[INFO]\r\nVERSION=1.23\r\n", 4, 3, "1.2"},
        {"[INFO]\r\nVERSION=1.23\r\n", 1, 0, ""},
        {"[INFO]", 32, 0, nullptr},
        {"[INFO]\r\nVERSION=", 32, 0, nullptr},
        {"[SET]\r\nVERSION=1.23\r\n", 32, 0, nullptr},
        {"[INFO]\r\nFIRMWARE=1.23\r\n", 32, 0, nullptr},
    };
    for (const Case& c : cases) {
        // Filled beforehand so that the case with size 1 shows the terminator being written, not
        // an array that was empty anyway.
        char buffer[32] = "untouched";
        EXPECT_EQ(ParseVersionText(c.text, buffer, c.size), c.result) << c.text;
        // A result of 0 also stands for a text without a version, and for those cases the buffer's
        // content is not checked.
        if (c.version) {
            EXPECT_STREQ(buffer, c.version) << c.text;
        }
    }
}

TEST(CardSettingsText, FileReadTurnsCrLfIntoLf) {
    const TempFolder folder("travisk-settings-");
    const std::filesystem::path& dir = folder.Path();
    std::string file = (dir / "a.ini").string();
    { std::ofstream(file, std::ios::binary) << "[SET]\r\nA=1\r\r\nB\n"; }
    std::string text;
    EXPECT_EQ(ReadCardTextFile(file, &text), 0);
    // A CR is dropped if an LF follows it directly, so A=1 CR CR LF keeps its first CR.
    EXPECT_EQ(text, "[SET]\nA=1\r\nB\n");
    { std::ofstream(file, std::ios::binary | std::ios::trunc); }
    // An empty file is reported with the same error as a missing one.
    EXPECT_EQ(ReadCardTextFile(file, &text), CONFIG_ERR_IO);
    EXPECT_EQ(ReadCardTextFile((dir / "missing.ini").string(), &text), CONFIG_ERR_IO);
}

}  // namespace
