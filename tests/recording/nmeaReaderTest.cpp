/*
 * Checks how lines of a recorded log are classified, verified and split into fields. Most tests
 * zero a part structure, pass one line to a parser and look at the fields. The parsers return
 * nothing that is checked here, so a refused line is recognised by the structure keeping what it
 * held. Sentence() supplies the checksum, in lower-case digits on request, so that a line meant to
 * fail for another reason does not fail on that.
 */
#include "recording/nmeaReader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fixtures/historyLogFixture.h"
#include "testSupport.h"

using fixtures::Sentence;

// The kind comes from the end of the word between '$' and the first comma, so "$XXQSDRL," still
// counts while "$QSDRLX," does not.
TEST(LogLineKind, Table) {
    const struct {
        std::string line;
        int kind;
    } cases[] = {
        {"$GPGGA,1,2", LOG_LINE_GGA},
        {"$GNRMC,1", LOG_LINE_RMC},
        {"$GPGSV,1", LOG_LINE_GSV},
        {"$GGA,", LOG_LINE_GGA},  // any talker prefix, even none
        {"$GA,", LOG_LINE_OTHER},
        {"$LHEAD,1000", LOG_LINE_LHEAD},
        {"$QSDRL,0,0", LOG_LINE_QSDRL},
        {"$XXQSDRL,0", LOG_LINE_QSDRL},
        {"$QSDRLX,0", LOG_LINE_OTHER},
        {"$GPGGA*47", LOG_LINE_OTHER},  // no comma
        {"GPGGA,1,2", LOG_LINE_OTHER},  // no '$'
        {"", LOG_LINE_OTHER},
        {"$GPGGAX,1", LOG_LINE_OTHER},
        {"$" + std::string(1100, 'A') + "GGA,", LOG_LINE_OTHER},  // comma beyond the line limit
    };
    // The message shows 40 characters at most, as one case is over 1100 long.
    for (const auto& c : cases) EXPECT_EQ(GetLogLineKind(c.line.c_str()), c.kind) << c.line.substr(0, 40);
}

TEST(NmeaChecksum, Table) {
    const std::string good = Sentence("GPGSV,1,1,01,01,40,083,35");
    std::string lower = Sentence("GPGGA,000000.00,,,,,0,00,,,M,,M,,", true);
    std::string wrong = good;
    // Flips the lowest bit of the second checksum digit, so '4' becomes '5', while the sentence
    // itself stays intact.
    wrong[wrong.find('*') + 2] ^= 1;
    // A checksum must be there in full: a line without one, with a single digit or with a
    // character that is no hexadecimal digit is refused just like a wrong value.
    const struct {
        std::string line;
        int ok;
    } cases[] = {
        {good, 1},
        {lower, 1},
        {wrong, 0},
        {good.substr(0, good.find('*')), 0},      // no checksum at all
        {good.substr(0, good.find('*') + 2), 0},  // one digit only
        {good.substr(0, good.find('*') + 1) + "G1", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(KOV_CNmeaReader::VerifyChecksum(c.line.c_str()), c.ok) << c.line;
}

TEST(NmeaGga, FieldsAndRefusals) {
    const std::string line = Sentence("GPGGA,123519.25,4807.038,S,01131.000,W,2,08,0.9,545.4,M,46.9,M,3.5,0012");
    _KOV_SNmeaGga g = {};
    KOV_CNmeaReader::ParseGga(line.c_str(), &g);
    EXPECT_EQ(g.hour, 12);
    EXPECT_EQ(g.minute, 35);
    EXPECT_DOUBLE_EQ(g.second, 19.25);
    // Latitude and longitude stay as degrees and minutes run together, here 48 degrees and 7.038
    // minutes. The hemisphere is kept as a letter beside them and does not change the sign.
    EXPECT_DOUBLE_EQ(g.latitude, 4807.038);
    EXPECT_EQ(g.latHemisphere, 'S');
    EXPECT_DOUBLE_EQ(g.longitude, 1131.0);
    EXPECT_EQ(g.lonHemisphere, 'W');
    EXPECT_EQ(g.fixQuality, 2);
    EXPECT_EQ(g.satellites, 8);
    EXPECT_DOUBLE_EQ(g.hdop, 0.9);
    EXPECT_DOUBLE_EQ(g.altitude, 545.4);
    EXPECT_EQ(g.altitudePresent, 1);
    EXPECT_DOUBLE_EQ(g.geoidSeparation, 46.9);
    EXPECT_DOUBLE_EQ(g.differentialAge, 3.5);
    // The leading zeros of "0012" are only padding: read as octal it would give 10.
    EXPECT_EQ(g.differentialStation, 12);

    // Lower-case checksum digits are as good as upper-case ones.
    _KOV_SNmeaGga lower = {};
    KOV_CNmeaReader::ParseGga(Sentence("GPGGA,010203,3539.0,N,13945.0,E,1,05,1.0,,M,,M,,", true).c_str(), &lower);
    EXPECT_EQ(lower.fixQuality, 1);
    // The flag separates an altitude that was not sent from a true height of 0, since the value is
    // 0 in both.
    EXPECT_EQ(lower.altitudePresent, 0);  // empty altitude
    EXPECT_EQ(lower.altitude, 0);

    // A wrong checksum, a missing one and too few commas leave the part alone.
    std::string wrong = line;
    // Picks a digit that surely differs from the one there: '1' in place of '0', and '0' in place
    // of anything else.
    wrong[wrong.find('*') + 1] = wrong[wrong.find('*') + 1] == '0' ? '1' : '0';
    const std::string missing = line.substr(0, line.find('*')) + "\r\n";
    // Its checksum is right, so the comma count alone gets it refused; the complete line above has
    // fourteen.
    const std::string thirteenCommas = Sentence("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,1");
    for (const std::string& bad : {wrong, missing, thirteenCommas}) {
        _KOV_SNmeaGga kept = {};
        // The parser would overwrite this count in an accepted line, so 99 surviving shows that
        // the satellites were not touched, and the quality still at 0 that no other value slipped
        // in.
        kept.satellites = 99;
        KOV_CNmeaReader::ParseGga(bad.c_str(), &kept);
        EXPECT_EQ(kept.satellites, 99) << bad;
        EXPECT_EQ(kept.fixQuality, 0) << bad;
    }
}

TEST(NmeaRmc, FieldsSpeedAndDate) {
    _KOV_SNmeaRmc r = {};
    KOV_CNmeaReader::ParseRmc(Sentence("GPRMC,233000.00,A,3539.1000,N,13945.2000,E,10.0,84.4,311215,3.1,W,D").c_str(),
                              &r);
    EXPECT_EQ(r.hour, 23);
    EXPECT_EQ(r.minute, 30);
    EXPECT_EQ(r.second, 0);
    EXPECT_EQ(r.status, 'A');
    EXPECT_DOUBLE_EQ(r.latitude, 3539.1);
    // One knot is 1.852 km/h, so 10.0 becomes 18.52.
    EXPECT_DOUBLE_EQ(r.speed, 18.52);  // knots to km/h
    EXPECT_EQ(r.speedPresent, 1);
    EXPECT_DOUBLE_EQ(r.course, 84.4);
    EXPECT_EQ(r.coursePresent, 1);
    // The date runs day, month, year, and the year keeps its two digits: 311215 gives 31, 12 and
    // 15.
    EXPECT_EQ(r.day, 31);
    EXPECT_EQ(r.month, 12);
    EXPECT_EQ(r.year, 15);
    EXPECT_DOUBLE_EQ(r.magneticVariation, 3.1);
    EXPECT_EQ(r.variationDirection, 'W');
    EXPECT_EQ(r.mode, 'D');

    _KOV_SNmeaRmc empty = {};
    // A receiver without a fix leaves position, speed and course empty, but the date and the mode
    // behind them must still be found in their places.
    KOV_CNmeaReader::ParseRmc(Sentence("GPRMC,010000,V,,,,,,,010116,,,N").c_str(), &empty);
    EXPECT_EQ(empty.speedPresent, 0);
    EXPECT_EQ(empty.speed, 0);
    EXPECT_EQ(empty.coursePresent, 0);
    EXPECT_EQ(empty.day, 1);
    EXPECT_EQ(empty.month, 1);
    EXPECT_EQ(empty.year, 16);
    EXPECT_EQ(empty.mode, 'N');

    _KOV_SNmeaRmc kept = {};
    KOV_CNmeaReader::ParseRmc(Sentence("GPRMC,010000,A,1,N,2,E,3,4,010116,,").c_str(), &kept);  // 11 commas
    EXPECT_EQ(kept.status, 0);
}

TEST(NmeaGsv, BlocksAndSatelliteCount) {
    _KOV_SNmeaGsv g = {};
    KOV_CNmeaReader::ParseGsv(Sentence("GPGSV,2,2,06,11,10,100,20,12,11,110,21,13,12,120,22").c_str(), &g);
    // A message is stored at its number minus one, so message 2 goes to the second block and the
    // first stays empty.
    const _KOV_SNmeaGsvBlock& b = g.block[1];
    EXPECT_EQ(b.messages, 2);
    EXPECT_EQ(b.messageNumber, 2);
    EXPECT_EQ(b.inView, 6);
    // Message 2 holds satellites 5 and 6 only: reading stops at the count in view.
    EXPECT_EQ(b.satellite[0], 11);
    EXPECT_EQ(b.snr[1], 21);
    // Each message carries up to four satellites, so the second one starts at the fifth and 6 in
    // view leaves two to read. Satellite 13 is on the line but beyond that count.
    EXPECT_EQ(b.satellite[2], 0);
    EXPECT_EQ(g.block[0].messageNumber, 0);

    _KOV_SNmeaGsv ignored = {};
    // A message number of 5 must be dropped without a trace in any block.
    KOV_CNmeaReader::ParseGsv(Sentence("GPGSV,5,5,20,11,10,100,20").c_str(), &ignored);
    KOV_CNmeaReader::ParseGsv(Sentence("GPGSV,1,1,01,11,10").c_str(), &ignored);  // 6 commas
    for (const auto& block : ignored.block) EXPECT_EQ(block.messageNumber, 0);

    // A satellite whose fields are cut short keeps what is there.
    _KOV_SNmeaGsv shortLine = {};
    // Three satellites are announced, but the line ends after the first, whose last field is
    // empty.
    KOV_CNmeaReader::ParseGsv(Sentence("GPGSV,1,1,03,07,45,090,").c_str(), &shortLine);
    EXPECT_EQ(shortLine.block[0].satellite[0], 7);
    EXPECT_EQ(shortLine.block[0].satellite[1], 0);
}

TEST(QsdrlLine, DeviceIdForms) {
    // A line may leave out the device id; the path then takes its place and there is one comma
    // less. An id of 16 characters or a path of over 300 is given as empty, but the fields after
    // it are still read. A path of spaces is kept as it is, and the number is found with or
    // without a line end.
    const struct {
        std::string line;
        const char* deviceId;
        const char* path;
        int logNumber;
    } cases[] = {
        {"$QSDRL,1,2,TOKYO,10,-20,1030,123456,160229,0,0,KT470-01,D:\\NORMAL\\A0001.mp4,7\r\n", "KT470-01",
         "D:\\NORMAL\\A0001.mp4", 7},
        {"$QSDRL,1,2,WGS84,10,-20,1030,123456,160229,0,0,D:\\EVGS\\B0002.mp4,8\r\n", "", "D:\\EVGS\\B0002.mp4", 8},
        {"$QSDRL,1,2,WGS84,10,-20,1030,123456,160229,0,0,   ,9\n", "", "   ", 9},
        {"$QSDRL,1,2,WGS84,10,-20,1030,123456,160229,0,0,ABCDEFGHIJKLMNOP,E:\\x.mp4,3", "", "E:\\x.mp4", 3},
        {"$QSDRL,1,2,WGS84,10,-20,1030,123456,160229,0,0,ID,E:\\" + std::string(300, 'x') + ",4", "ID", "", 4},
    };
    for (const auto& c : cases) {
        _KOV_SQsdrlPart q = {};
        ParseQsdrlLine(c.line.c_str(), &q);
        EXPECT_STREQ(q.deviceId, c.deviceId) << c.line;
        EXPECT_STREQ(q.filePath, c.path) << c.line;
        EXPECT_EQ(q.logNumber, c.logNumber) << c.line;
        // The fields before the device id are alike in all cases. The offset keeps its minus sign,
        // 123456 splits into 12:34:56, and the date runs year, month, day here, unlike the RMC
        // sentence.
        EXPECT_EQ(q.gy, -20);
        EXPECT_EQ(q.hour, 12);
        EXPECT_EQ(q.minute, 34);
        EXPECT_EQ(q.second, 56);
        EXPECT_EQ(q.year, 16);
        EXPECT_EQ(q.month, 2);
        EXPECT_EQ(q.day, 29);
    }
    _KOV_SQsdrlPart q = {};
    ParseQsdrlLine("$QSDRL,1,2,TOKYO,10,-20,1030,123456,160229,0,0", &q);  // 10 commas
    EXPECT_STREQ(q.datum, "");
    // The same structure is used again. One more comma is enough for the line to be accepted, even
    // with nothing after it.
    ParseQsdrlLine("$QSDRL,1,2,TOKYO,10,-20,1030,123456,160229,0,0,", &q);
    EXPECT_STREQ(q.datum, "TOKYO");
}

TEST(NmeaNumbers, DegreesAndDates) {
    EXPECT_DOUBLE_EQ(KOV_CNmeaReader::DdmmToDegrees(3539.5), 35 + 39.5 / 60);
    // The last two digits before the point are minutes: 13945.0 is 139 degrees and 45 minutes, and
    // 45 / 60 is 0.75.
    EXPECT_DOUBLE_EQ(KOV_CNmeaReader::DdmmToDegrees(13945.0), 139.75);
    EXPECT_DOUBLE_EQ(KOV_CNmeaReader::DdmmToDegrees(0), 0);

    // The dates try both ends of each range and the leap day. Year 0 has a 29 February, which fits
    // 2000 but not 1900.
    const struct {
        int yy, mm, dd;
        bool valid;
    } dates[] = {{16, 2, 29, true},  {15, 2, 29, false}, {0, 2, 29, true},   {15, 4, 31, false},
                 {15, 12, 31, true}, {15, 0, 1, false},  {15, 13, 1, false}, {15, 1, 0, false}};
    for (const auto& d : dates)
        EXPECT_EQ(IsLogDateValid(d.yy, d.mm, d.dd), d.valid) << d.yy << "-" << d.mm << "-" << d.dd;
}

TEST(NmeaNumbers, DecimalCommaLocaleChangesNothing) {
    // GTK sets the user's locale; a decimal comma must not change parsing.
    _KOV_SNmeaGga g = {};
    {
        // The parse has to run while this object lives, which is why the block encloses both.
        // Under a decimal comma the C library's number functions stop at the point and would read
        // 3539.25 as 3539.
        const DecimalCommaLocale comma;
        if (!comma.Active()) GTEST_SKIP() << "no German locale installed";
        KOV_CNmeaReader::ParseGga(Sentence("GPGGA,010203.5,3539.25,N,13945.5,E,1,05,1.5,12.75,M,,M,,").c_str(), &g);
    }
    EXPECT_DOUBLE_EQ(g.second, 3.5);
    EXPECT_DOUBLE_EQ(g.latitude, 3539.25);
    EXPECT_DOUBLE_EQ(g.altitude, 12.75);
}
