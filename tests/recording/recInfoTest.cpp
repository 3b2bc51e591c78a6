/*
 * Feeds hand-built data frames to ParseDataFrame and compares the whole resulting record with an
 * expected one. Most tests go through RunTable: it starts from a default record, lets the case set
 * the fields it expects, converts the position from the Tokyo datum to WGS84 and calls ExpectSame
 * on what Parse returns. The remaining tests read single fields, for truncated frames, null input,
 * a decimal-comma locale and the file name chosen by source. Parse fills the record with junk
 * first, so a field the parser leaves untouched shows up as a difference.
 */
#include "recording/recInfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "runtime/dateTimeMaker.h"
#include "testSupport.h"

namespace {

// Two unread bytes, the header, the unread separator, then the pairs.
std::string Frame(const std::string& pairs) { return std::string("\x01\x02$ZARIRU,", 10) + pairs; }

// Parses from a heap block of exactly the frame's size, so that AddressSanitizer
// catches any read past the end.
_KOV_SRecInfo Parse(const std::string& bytes) {
    // An empty packet still gets one byte, so the parser receives a real pointer with length 0;
    // null is tested separately.
    std::unique_ptr<char[]> block(new char[bytes.size() ? bytes.size() : 1]);
    std::memcpy(block.get(), bytes.data(), bytes.size());
    _KOV_SRecInfo out;
    std::memset(static_cast<void*>(&out), 0x5A, sizeof out);  // "fills completely" must hold
    ParseDataFrame(block.get(), static_cast<int>(bytes.size()), &out);
    return out;
}

void ExpectSame(const _KOV_SRecInfo& a, const _KOV_SRecInfo& e, const std::string& what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(a.gx, e.gx);
    EXPECT_EQ(a.gy, e.gy);
    EXPECT_EQ(a.gz, e.gz);
    // Positions go through the datum conversion, so they are compared within 1e-9 degrees; the
    // other numbers must agree to within a few units in the last place.
    EXPECT_NEAR(a.latitude, e.latitude, 1e-9);
    EXPECT_NEAR(a.longitude, e.longitude, 1e-9);
    EXPECT_DOUBLE_EQ(a.speed, e.speed);
    EXPECT_DOUBLE_EQ(a.course, e.course);
    EXPECT_DOUBLE_EQ(a.altitude, e.altitude);
    EXPECT_TRUE(a.gpsTime == e.gpsTime);
    EXPECT_EQ(a.validBits, e.validBits);
    EXPECT_TRUE(a.recTime == e.recTime);
    // The whole buffer is compared, not just the text up to the NUL, so stale bytes behind a short
    // id also fail.
    EXPECT_EQ(0, std::memcmp(a.deviceId, e.deviceId, sizeof a.deviceId));
    EXPECT_EQ(a.source, e.source);
    EXPECT_EQ(0, std::memcmp(a.fileBlock.bytes, e.fileBlock.bytes, sizeof a.fileBlock.bytes));
    EXPECT_EQ(a.logNumber, e.logNumber);
}

// One row of a table: the input bytes and what they should change in a default record. With
// isFrame false the expect function is not called, and the record must stay at its defaults with
// no source and no datum conversion.
struct FrameCase {
    const char* name;
    std::string bytes;
    // Sets the expected values; positions are given in the Tokyo datum.
    std::function<void(_KOV_SRecInfo&)> expect;
    bool isFrame = true;
};

const std::function<void(_KOV_SRecInfo&)> kNothing = [](_KOV_SRecInfo&) {};

void RunTable(const std::vector<FrameCase>& cases) {
    for (const auto& c : cases) {
        _KOV_SRecInfo expected;
        if (c.isFrame) {
            expected.source = REC_SOURCE_FRAME;
            c.expect(expected);
            // Applied even when the case sets no position: a frame without LAT and LON has 0, 0
            // converted like any other and comes out near 0.0046, 0.01004.
            TokyoToWgs84(&expected.latitude, &expected.longitude);
        }
        ExpectSame(Parse(c.bytes), expected, c.name);
    }
}

TEST(ParseDataFrame, HeaderAndLength) {
    // The header takes bytes 2 to 8, so 9 bytes are the least that make a frame. Byte 9 is skipped
    // unread: in the last row it is the L of LAT, which leaves the unknown key "AT" and a latitude
    // of 0. The lengths are given explicitly because the strings begin with NUL bytes.
    RunTable({
        {"empty packet", "", kNothing, false},
        {"8 bytes", std::string("\0\0$ZARIR", 8), kNothing, false},
        {"wrong header", std::string("\0\0$ZARIRX,LAT:35.5", 18), kNothing, false},
        {"header one byte early", std::string("\0$ZARIRU,LAT:35.5", 17), kNothing, false},
        {"lower case header", std::string("\0\0$zariru,LAT:35.5", 18), kNothing, false},
        {"exactly 9 bytes", std::string("\0\0$ZARIRU", 9), kNothing},
        {"exactly 10 bytes", std::string("\0\0$ZARIRU,", 10), kNothing},
        {"pairs start at byte 10", std::string("\0\0$ZARIRULAT:35.5", 17), [](auto& r) { r.latitude = 0; }},
    });
    // A packet that is not a data frame gives position 0, 0 (no datum conversion).
    const _KOV_SRecInfo r = Parse(std::string("\0\0$ZARIRX", 9));
    EXPECT_EQ(r.source, REC_SOURCE_NONE);
    EXPECT_EQ(r.latitude, 0.0);
    EXPECT_EQ(r.longitude, 0.0);
}

TEST(ParseDataFrame, EachKeyAndConversion) {
    // SPD is in cm/s and becomes km/h: 1000 * 3600 / 100000 = 36. COG is divided by 100000 and ALT
    // by 1000. The G values keep their low 16 bits as a signed number, so 70000 gives 70000 -
    // 65536 = 4464 and 32768 gives -32768. Text that is too long is dropped whole, not cut: DEVID
    // takes up to 14 characters and FNAME up to 258.
    RunTable({
        {"GPSTM", Frame("GPSTM:20160506070809"), [](auto& r) { r.gpsTime = Dt(2016, 5, 6, 7, 8, 9); }},
        {"RTCTM", Frame("RTCTM:20161231235958"), [](auto& r) { r.recTime = Dt(2016, 12, 31, 23, 59, 58); }},
        {"LAT", Frame("LAT:35.6"), [](auto& r) { r.latitude = 35.6; }},
        {"LON", Frame("LON:139.7"), [](auto& r) { r.longitude = 139.7; }},
        {"SPD", Frame("SPD:1000"), [](auto& r) { r.speed = 36; }},
        {"SPD negative", Frame("SPD:-1000"), [](auto& r) { r.speed = -36; }},
        {"SPD one cm/s", Frame("SPD:1"), [](auto& r) { r.speed = 0.036; }},
        {"COG", Frame("COG:27000000"), [](auto& r) { r.course = 270; }},
        {"COG fraction", Frame("COG:1234567"), [](auto& r) { r.course = 12.34567; }},
        {"ALT", Frame("ALT:-12345"), [](auto& r) { r.altitude = -12.345; }},
        {"GX negative", Frame("GX:-123"), [](auto& r) { r.gx = -123; }},
        {"GX low 16 bits", Frame("GX:70000"), [](auto& r) { r.gx = 4464; }},
        {"GY", Frame("GY:32767"), [](auto& r) { r.gy = 32767; }},
        {"GZ wraps", Frame("GZ:32768"), [](auto& r) { r.gz = -32768; }},
        {"PICNUM", Frame("PICNUM:42"), [](auto& r) { r.fileBlock.frame.pictureNumber = 42; }},
        {"DEVID 14", Frame("DEVID:ABCDEFGHIJKLMN"), [](auto& r) { std::strcpy(r.deviceId, "ABCDEFGHIJKLMN"); }},
        {"DEVID 15 ignored", Frame("DEVID:ABCDEFGHIJKLMNO"), kNothing},
        {"DEVID empty", Frame("DEVID:,GX:1"), [](auto& r) { r.gx = 1; }},
        {"FNAME 258", Frame("FNAME:" + std::string(258, 'f')),
         [](auto& r) { std::memset(r.fileBlock.frame.fileName, 'f', 258); }},
        {"FNAME 259 ignored", Frame("FNAME:" + std::string(259, 'f')), kNothing},
        {"FNAME path with colon", Frame("FNAME:D:\\NORMAL\\A0001_20160506070809.mp4,GX:5"),
         [](auto& r) {
             // Only the first colon separates key from value, so the one after the drive letter
             // stays in the name; the comma ends it.
             std::strcpy(r.fileBlock.frame.fileName, "D:\\NORMAL\\A0001_20160506070809.mp4");
             r.gx = 5;
         }},
        {"FNAME CP932 bytes kept", Frame("FNAME:\x83\x65\x83\x58\x83\x67.mp4"),
         [](auto& r) { std::strcpy(r.fileBlock.frame.fileName, "\x83\x65\x83\x58\x83\x67.mp4"); }},
    });
}

TEST(ParseDataFrame, ValidBitsRemapped) {
    // The frame's bits are in another order than the record's. 99 is 0x63, which has all the known
    // bits except 4, the position, and so gives 0x1E; adding 4 makes 0x67 and the full 0x1F.
    const std::pair<int, int> cases[] = {
        {0, 0},
        {4, REC_VALID_POSITION},
        {1, REC_VALID_SPEED},
        {2, REC_VALID_COURSE},
        {0x40, REC_VALID_ALTITUDE},
        {0x20, REC_VALID_GPS_TIME},
        {99, 0x1E},
        {0x67, 0x1F},
        {0x98, 0},  // bits 3, 4 and 7 mean nothing
        {-1, 0x1F},
    };
    for (auto [enbit, bits] : cases) {
        EXPECT_EQ(Parse(Frame("ENBIT:" + std::to_string(enbit))).validBits, bits) << enbit;
    }
}

TEST(ParseDataFrame, PairRules) {
    // A key is used up by its first appearance, even when the value is empty or refused, so a good
    // GPSTM after a 13-digit one is not read. A key runs to the next colon, commas included:
    // "JUNK,LAT" is one unknown key, and 35.5 is lost with it.
    RunTable({
        {"first of two keys wins", Frame("LAT:35.5,LAT:36.5"), [](auto& r) { r.latitude = 35.5; }},
        {"ignored GPSTM still takes its row", Frame("GPSTM:2016050607080,GPSTM:20160506070809"), kNothing},
        {"13-digit GPSTM ignored", Frame("GPSTM:2016050607080"), kNothing},
        {"longer GPSTM uses 14 digits", Frame("GPSTM:201605060708091"),
         [](auto& r) { r.gpsTime = Dt(2016, 5, 6, 7, 8, 9); }},
        {"unknown keys skipped", Frame("FOO:1,BAR:2,GX:3"), [](auto& r) { r.gx = 3; }},
        {"keys compared on their own length", Frame("GXX:7,LATITUDE:1.5"),
         [](auto& r) {
             // GXX begins with GX and LATITUDE with LAT, and that is enough for a match; the rest
             // of the key is not looked at.
             r.gx = 7;
             r.latitude = 1.5;
         }},
        {"piece without colon swallows next key", Frame("JUNK,LAT:35.5,LON:139"), [](auto& r) { r.longitude = 139; }},
        {"empty value reads as 0", Frame("LAT:,LAT:3,LON:4"), [](auto& r) { r.longitude = 4; }},
        {"lower case keys match nothing", Frame("lat:35"), kNothing},
        {"last pair needs no comma", Frame("GX:1,GY:2,GZ:3"),
         [](auto& r) {
             r.gx = 1;
             r.gy = 2;
             r.gz = 3;
         }},
        {"trailing comma", Frame("GX:1,"), [](auto& r) { r.gx = 1; }},
        {"colon as last byte", Frame("GX:1,GY:"), [](auto& r) { r.gx = 1; }},
        {"NUL bytes inside are just bytes", Frame(std::string("GX:1\0,GY:2", 10)),
         [](auto& r) {
             // The NUL ends the number but not the frame, so GY is still found. The explicit
             // length of 10 keeps the bytes behind the NUL in the string.
             r.gx = 1;
             r.gy = 2;
         }},
    });
}

TEST(ParseDataFrame, NumberSyntax) {
    // Reading stops at the first character that does not fit, and no digits at all give 0.
    // Integers are held at the 32-bit limits, not wrapped: thirty nines in GX become 2147483647,
    // whose low 16 bits are all ones and read as -1.
    RunTable({
        {"plus sign", Frame("LAT:+35.25"), [](auto& r) { r.latitude = 35.25; }},
        {"minus fraction only", Frame("LAT:-.5"), [](auto& r) { r.latitude = -0.5; }},
        {"trailing dot", Frame("LAT:35."), [](auto& r) { r.latitude = 35; }},
        {"stops at non-digit", Frame("LAT:35.5x9,GX:12ab"),
         [](auto& r) {
             r.latitude = 35.5;
             r.gx = 12;
         }},
        {"no digits", Frame("LAT:abc,SPD:-"), kNothing},
        {"integer stops at dot", Frame("SPD:12.9"), [](auto& r) { r.speed = 12 * 3600.0 / 100000.0; }},
        {"sign twice", Frame("GX:--5"), kNothing},
        {"long integer saturates", Frame("SPD:" + std::string(40, '9')),
         [](auto& r) { r.speed = 2147483647 * 3600.0 / 100000.0; }},
        {"long negative saturates", Frame("ALT:-" + std::string(40, '9')),
         [](auto& r) { r.altitude = -2147483648 / 1000.0; }},
        {"saturated G keeps low bits", Frame("GX:" + std::string(30, '9')), [](auto& r) { r.gx = -1; }},
        {"long fraction", Frame("LAT:1." + std::string(400, '5')), [](auto& r) { r.latitude = 1.5555555555555556; }},
    });
    // A run of digits far too long for a double still gives a finite value.
    const _KOV_SRecInfo r = Parse(Frame("LAT:" + std::string(600, '9') + ",LON:" + std::string(600, '9')));
    // 600 digits exceed the largest double, about 1.8e308, so plain accumulation would end in
    // infinity.
    EXPECT_TRUE(std::isfinite(r.latitude));
    EXPECT_TRUE(std::isfinite(r.longitude));
}

// The desktop sets the user's locale; a decimal comma must change nothing.
TEST(ParseDataFrame, DecimalCommaLocaleChangesNothing) {
    _KOV_SRecInfo r;
    {
        // The inner block limits the locale to the parse, so the checks below run outside it. A
        // reader that followed the locale would stop at the dot and give 35 for 35.25.
        const DecimalCommaLocale comma;
        if (!comma.Active()) GTEST_SKIP() << "de_DE.UTF-8 locale not installed";
        r = Parse(Frame("LAT:35.25,LON:139.5,COG:1234567"));
    }
    double lat = 35.25, lon = 139.5;
    TokyoToWgs84(&lat, &lon);
    EXPECT_NEAR(r.latitude, lat, 1e-9);
    EXPECT_NEAR(r.longitude, lon, 1e-9);
    EXPECT_DOUBLE_EQ(r.course, 12.34567);
}

TEST(ParseDataFrame, TokyoToWgs84MatchesFormula) {
    struct Case {
        double lat, lon, wgsLat, wgsLon;
    };
    // Reference values worked out with exact decimal arithmetic.
    const Case cases[] = {
        {35.6, 139.7, 35.6032340008, 139.6967999401},
        {-33.9, 151.2, -33.8891321382, 151.1990445866},
        {0, 0, 0.0046017, 0.01004},
    };
    for (const auto& c : cases) {
        double lat = c.lat, lon = c.lon;
        TokyoToWgs84(&lat, &lon);
        EXPECT_NEAR(lat, c.wgsLat, 1e-9);
        EXPECT_NEAR(lon, c.wgsLon, 1e-9);
        // The same values also go through the parser, which shows that it converts exactly once.
        // to_string writes six decimals, more than these inputs need.
        const _KOV_SRecInfo r = Parse(Frame("LAT:" + std::to_string(c.lat) + ",LON:" + std::to_string(c.lon)));
        EXPECT_NEAR(r.latitude, c.wgsLat, 1e-9);
        EXPECT_NEAR(r.longitude, c.wgsLon, 1e-9);
    }
}

// Shared by several tests. The order of the keys matters to TruncatedAnywhere, which cuts around
// GX and expects ALT to have been read by then.
const std::string kFullFrame = Frame(
    "GPSTM:20160506070809,RTCTM:20160506160810,LAT:35.681236,LON:139.767125,SPD:1389,COG:9000000,"
    "ALT:40500,ENBIT:103,GX:-12,GY:980,GZ:7,DEVID:KT470-0001,FNAME:D:\\NORMAL\\A0001_20160506160800.mp4,"
    "PICNUM:17");

TEST(ParseDataFrame, FullFrame) {
    RunTable({{"full", kFullFrame, [](auto& r) {
                   r.gpsTime = Dt(2016, 5, 6, 7, 8, 9);
                   r.recTime = Dt(2016, 5, 6, 16, 8, 10);
                   r.latitude = 35.681236;
                   r.longitude = 139.767125;
                   // 1389 cm/s come to 50.004 km/h.
                   r.speed = 1389 * 3600.0 / 100000.0;
                   r.course = 90;
                   r.altitude = 40.5;
                   r.validBits = 0x1F;
                   r.gx = -12;
                   r.gy = 980;
                   r.gz = 7;
                   std::strcpy(r.deviceId, "KT470-0001");
                   std::strcpy(r.fileBlock.frame.fileName, "D:\\NORMAL\\A0001_20160506160800.mp4");
                   r.fileBlock.frame.pictureNumber = 17;
               }}});
    // Key order does not matter.
    const _KOV_SRecInfo r = Parse(Frame("PICNUM:17,GX:-12,LAT:1"));
    EXPECT_EQ(r.fileBlock.frame.pictureNumber, 17);
    EXPECT_EQ(r.gx, -12);
}

// Every prefix of a real frame: inside a key, right after a ':', at bytes 9
// and 10. Each is read from a block of exactly its size.
TEST(ParseDataFrame, TruncatedAnywhere) {
    // Runs from the empty packet to the whole frame, both ends included. Only the source is
    // checked here, since it depends on nothing but having the 9 bytes; the cuts that affect
    // values follow below.
    for (size_t n = 0; n <= kFullFrame.size(); ++n) {
        const _KOV_SRecInfo r = Parse(kFullFrame.substr(0, n));
        ASSERT_EQ(r.source, n >= 9 ? REC_SOURCE_FRAME : REC_SOURCE_NONE) << n;
    }
    // Cut inside the GPSTM value: ignored as too short.
    const size_t gpstm = kFullFrame.find("GPSTM:") + 6;
    // 13 digits leave the time at zero, while the 14th completes it and the seconds read 9.
    EXPECT_EQ(Parse(kFullFrame.substr(0, gpstm + 13)).gpsTime.year, 0);
    EXPECT_EQ(Parse(kFullFrame.substr(0, gpstm + 14)).gpsTime.second, 9);
    // Cut inside a number: the digits present are read.
    const size_t gx = kFullFrame.find("GX:") + 3;
    // Two characters of "-12" remain, so the value is -1; a cut number cannot be told from a short
    // one.
    EXPECT_EQ(Parse(kFullFrame.substr(0, gx + 2)).gx, -1);
    // Cut right after the colon: nothing read, earlier values stay.
    const _KOV_SRecInfo r = Parse(kFullFrame.substr(0, gx));
    EXPECT_EQ(r.gx, 0);
    EXPECT_EQ(r.altitude, 40.5);
    // Cut inside a key.
    EXPECT_EQ(Parse(kFullFrame.substr(0, gx - 2)).gx, 0);
}

TEST(ParseDataFrame, NullAndNegativeLength) {
    _KOV_SRecInfo r;
    r.source = REC_SOURCE_FRAME;
    r.gx = 5;
    // The record holds values beforehand, so this shows that it is cleared even when there is
    // nothing to parse, whatever length comes with the null pointer.
    ParseDataFrame(nullptr, 100, &r);
    EXPECT_EQ(r.source, REC_SOURCE_NONE);
    EXPECT_EQ(r.gx, 0);
    const std::string f = Frame("GX:1");
    ParseDataFrame(f.data(), -5, &r);
    EXPECT_EQ(r.source, REC_SOURCE_NONE);
}

TEST(RecInfo, ClearAndFileNameBySource) {
    _KOV_SRecInfo r = Parse(kFullFrame);
    EXPECT_STREQ(r.FileName(), "D:\\NORMAL\\A0001_20160506160800.mp4");
    r.Clear();
    EXPECT_EQ(r.source, REC_SOURCE_NONE);
    EXPECT_STREQ(r.FileName(), "");
    const _KOV_SRecInfo zero{};
    r.source = 0;
    // Clear must zero the whole block and not just end the name with a NUL, because the log fields
    // are read from it next.
    EXPECT_EQ(0, std::memcmp(&r.fileBlock, &zero.fileBlock, sizeof r.fileBlock));

    r.source = REC_SOURCE_LOG;
    std::strcpy(r.fileBlock.log.fileName, "\\DATA\\A0002.mp4");
    EXPECT_STREQ(r.FileName(), "");  // the flag says the log line names no file
    // For a log record the text counts only when this flag is set; a frame record's name was
    // returned above without one.
    r.fileBlock.log.hasFileName = 1;
    EXPECT_STREQ(r.FileName(), "\\DATA\\A0002.mp4");
}

}  // namespace
